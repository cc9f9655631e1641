// Formatting for klono-dump; pure, so that it tests without files.
#include "tools/dump_format.h"

#include <cstdio>
#include <cstring>

#include "formats/record.h"

namespace klono {
namespace {

// Bytes in hexadecimal, a blank after every fourth, so that 21 bytes take
// 47 columns and a row stays within 80.
std::string Hex(const unsigned char* bytes, std::size_t count) {
  std::string text;
  char pair[3];
  for (std::size_t i = 0; i < count; ++i) {
    // The blank goes before bytes 4, 8 and so on, so none leads or trails the text.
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

// Both records must be present, as callers check for nullptr first. The bytes before and after the
// offset field are compared separately, which skips the field itself.
bool SameBesidesOffset(const unsigned char* a, const unsigned char* b) {
  return std::memcmp(a, b, kOffsetField) == 0 &&
         std::memcmp(a + kOffsetField + kOffsetWidth, b + kOffsetField + kOffsetWidth,
                     kRecordSize - kOffsetField - kOffsetWidth) == 0;
}

// "1 record", "2 records".
std::string Records(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " record" : " records");
}

// Right-aligns; text wider than its column is kept whole, which also keeps the subtraction from
// wrapping.
std::string Pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

}  // namespace

std::string DumpHeader() {
  // The 39 blanks put "25" over its byte: the 10 characters of "bytes 0-20" and 39 blanks span the
  // 47 columns of hex and the 2 blanks after it.
  return Pad("record", 8) + Pad("offset", 13) + "  bytes 0-20" + std::string(39, ' ') + "25";
}

// Unlike Offset, Hex reads the record unchecked, so it must not be nullptr here.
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
  // Widened before subtracting, so that offsets far apart do not overflow.
  const std::int64_t difference = std::int64_t{LoadOffset(b)} - LoadOffset(a);
  row += Pad(std::to_string(difference), 13);
  if (!SameBesidesOffset(a, b)) return row + "  bytes";
  if (difference != 0) return row + "  offset";
  return row;
}

// Expects a fresh summary and one call per row, in order, since the first row sets the difference
// that later rows are held to.
void AddToSummary(ComparisonSummary& summary, const unsigned char* a, const unsigned char* b) {
  ++summary.compared;
  if (a == nullptr || b == nullptr) {
    ++summary.differing;
    // This also keeps SummaryLine from reading the difference, which a first row missing a side
    // leaves at 0.
    summary.offsets_alone = false;
    return;
  }
  const std::int64_t difference = std::int64_t{LoadOffset(b)} - LoadOffset(a);
  const bool others_same = SameBesidesOffset(a, b);
  if (difference != 0 || !others_same) ++summary.differing;
  if (!others_same) summary.offsets_alone = false;
  if (summary.compared == 1) summary.difference = difference;
  // An unmoved row counts too: differences of 5, 5 and 0 give two differing rows and no single
  // difference.
  if (difference != summary.difference) summary.one_difference = false;
}

std::string SummaryLine(const ComparisonSummary& summary) {
  const std::string compared = Records(summary.compared) + " compared";
  // Two empty modules end here as well, with "0 records compared, the same".
  if (summary.differing == 0) return compared + ", the same";
  const std::string differ = compared + ", " + std::to_string(summary.differing) + " differ";
  if (!summary.offsets_alone) return differ + ", not in the offsets alone";
  // Here no row lacked a side, and a shared difference cannot be 0, because some row differs.
  if (summary.one_difference)
    return differ + ", every offset moved by " + std::to_string(summary.difference);
  return differ + ", the offsets moved by different amounts";
}

std::string ShiftSummary(std::int32_t step, std::uint64_t records, const std::string& copy) {
  return copy + ": " + Records(records) + ", every offset moved by " + std::to_string(step);
}

std::string ShiftVerdict(std::int32_t step, std::uint64_t number, const unsigned char* a,
                         const unsigned char* b, const std::string& copy) {
  const std::string where = copy + ": record " + std::to_string(number) + ": ";
  if (a == nullptr && b == nullptr) return "";
  // Records count from 1, so a copy that first lacks record 4 holds 3. This is right only if the
  // caller stops at the first verdict that is not empty.
  if (b == nullptr) return copy + ": cut short: " + Records(number - 1) + ", the module has more";
  if (a == nullptr) return where + "past the end of the module";
  if (!SameBesidesOffset(a, b)) return where + "bytes other than the offset differ";
  const std::int64_t found = LoadOffset(b);
  // With step 1000, offset 500 is expected at 1500; finding 1400 reports "moved by 900".
  const std::int64_t expected = std::int64_t{LoadOffset(a)} + step;
  if (found == expected) return "";
  const std::string moved = std::to_string(found - LoadOffset(a));
  return where + "offset " + std::to_string(found) + ", expected " + std::to_string(expected) +
         " (moved by " + moved + ")";
}

}  // namespace klono
