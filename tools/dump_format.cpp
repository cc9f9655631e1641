// Formatting for klono-dump; pure, so that it tests without files.
#include "tools/dump_format.h"

#include <cstdio>
#include <cstring>

#include "module/record.h"

namespace klono {
namespace {

// Bytes in hexadecimal, a blank after every fourth, so that 21 bytes take
// 47 columns and a row stays within 80.
std::string Hex(const unsigned char* bytes, std::size_t count) {
  std::string text;
  char pair[3];
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && i % 4 == 0) text += ' ';
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    text += pair;
  }
  return text;
}

std::string Offset(const unsigned char* record) {
  if (record == nullptr) return "-";
  return std::to_string(LoadOffset(record));
}

bool SameBesidesOffset(const unsigned char* a, const unsigned char* b) {
  return std::memcmp(a, b, kOffsetField) == 0 &&
         std::memcmp(a + kOffsetField + kOffsetWidth, b + kOffsetField + kOffsetWidth,
                     kRecordSize - kOffsetField - kOffsetWidth) == 0;
}

std::string Pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

}  // namespace

std::string DumpHeader() {
  return Pad("record", 8) + Pad("offset", 13) + "  bytes 0-20" + std::string(39, ' ') + "25";
}

std::string DumpRow(std::uint64_t number, const unsigned char* record) {
  return Pad(std::to_string(number), 8) + Pad(Offset(record), 13) + "  " +
         Hex(record, kOffsetField) + "  " + Hex(record + kRecordSize - 1, 1);
}

std::string CompareHeader() {
  return Pad("record", 8) + Pad("first", 13) + Pad("second", 13) + Pad("difference", 13) +
         "  differs";
}

std::string CompareRow(std::uint64_t number, const unsigned char* a, const unsigned char* b) {
  std::string row = Pad(std::to_string(number), 8) + Pad(Offset(a), 13) + Pad(Offset(b), 13);
  if (a == nullptr || b == nullptr) return row + Pad("-", 13) + "  record";
  const std::int64_t difference = std::int64_t{LoadOffset(b)} - LoadOffset(a);
  row += Pad(std::to_string(difference), 13);
  if (!SameBesidesOffset(a, b)) return row + "  bytes";
  if (difference != 0) return row + "  offset";
  return row;
}

}  // namespace klono
