// klono-dump: shows the records of a module, or of two modules side by side,
// so that a user can see what a copy holds and where two modules differ.
//
//   klono-dump MODULE           a table of the module's records
//   klono-dump FIRST SECOND     the offsets of both, record by record
//
// "-" is standard input. Exit status: 0 shown (and, for two modules, the
// same), 1 two modules that differ, 2 trouble (a file that does not open or
// is not a file, a trailing partial record, bad usage).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "module/record.h"
#include "tools/dump_format.h"
#include "version.h"

namespace {

using klono::kRecordSize;

constexpr int kSame = 0;
constexpr int kDiffer = 1;
constexpr int kTrouble = 2;

constexpr const char* kUsage = "usage: klono-dump MODULE [OTHER-MODULE]\n";

struct Module {
  const char* name;
  std::FILE* file;
  std::uint64_t records = 0;  // whole records read so far
  bool failed = false;
};

void Complain(const std::string& text) { std::fprintf(stderr, "klono-dump: %s\n", text.c_str()); }

// Opens the module, so that everything that keeps it from being read whole
// but its contents is reported before any table is begun.
bool Open(Module& module) {
  const bool standard_input = std::strcmp(module.name, "-") == 0;
  module.file = standard_input ? stdin : std::fopen(module.name, "rb");
  if (module.file == nullptr) {
    Complain(std::string(module.name) + ": " + std::strerror(errno));
    return false;
  }
  struct stat status {};
  if (fstat(fileno(module.file), &status) == 0 && S_ISDIR(status.st_mode)) {
    Complain(std::string(module.name) + ": " + std::strerror(EISDIR));
    return false;
  }
  return true;
}

// Reads the next record; false at the end of the module or on a failure,
// which it reports.
bool Next(Module& module, unsigned char* record) {
  if (module.failed) return false;
  const std::size_t got = std::fread(record, 1, kRecordSize, module.file);
  if (got == kRecordSize) {
    ++module.records;
    return true;
  }
  if (std::ferror(module.file)) {
    Complain(std::string(module.name) + ": " + std::strerror(errno));
    module.failed = true;
  } else if (got > 0) {
    Complain(std::string(module.name) + ": trailing partial record of " + std::to_string(got) +
             " bytes after record " + std::to_string(module.records));
    module.failed = true;
  }
  return false;
}

int DumpOne(Module& module) {
  unsigned char record[kRecordSize];
  std::puts(klono::DumpHeader().c_str());
  while (Next(module, record)) std::puts(klono::DumpRow(module.records, record).c_str());
  return module.failed ? kTrouble : kSame;
}

int Compare(Module& first, Module& second) {
  unsigned char a[kRecordSize];
  unsigned char b[kRecordSize];
  std::puts(klono::CompareHeader().c_str());
  bool differ = false;
  for (std::uint64_t number = 1;; ++number) {
    const bool have_a = Next(first, a);
    const bool have_b = Next(second, b);
    if (!have_a && !have_b) break;
    const std::string row = klono::CompareRow(number, have_a ? a : nullptr, have_b ? b : nullptr);
    differ = differ || !have_a || !have_b || std::memcmp(a, b, kRecordSize) != 0;
    std::puts(row.c_str());
  }
  if (first.failed || second.failed) return kTrouble;
  return differ ? kDiffer : kSame;
}

// Standard output is checked at the end: a table cut short is trouble.
int Finish(int status) {
  return std::fflush(stdout) != 0 || std::ferror(stdout) ? kTrouble : status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return Finish(kSame);
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("klono-dump " KLONO_VERSION);
    return Finish(kSame);
  }
  if (argc < 2 || argc > 3 ||
      (argc == 3 && std::strcmp(argv[1], "-") == 0 && std::strcmp(argv[2], "-") == 0)) {
    std::fputs(kUsage, stderr);
    return kTrouble;
  }
  Module first{argv[1], nullptr};
  Module second{argc == 3 ? argv[2] : nullptr, nullptr};
  if (!Open(first) || (argc == 3 && !Open(second))) return kTrouble;
  return Finish(argc == 2 ? DumpOne(first) : Compare(first, second));
}
