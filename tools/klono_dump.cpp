// klono-dump: shows the records of a module, or of two modules side by side,
// or checks that a copy is its module with every offset moved by a step, so
// that a user can see what a copy holds and where two modules differ.
//
//   klono-dump MODULE                 a table of the module's records
//   klono-dump FIRST SECOND           the offsets of both, record by record
//   klono-dump --shift N MODULE COPY  whether COPY is MODULE moved by N
//
// "-" is standard input, for one of the files at most. Exit status, as
// cmp(1) has it: 0 shown, the same, or the copy checked; 1 they differ;
// 2 trouble (a file that does not open or is not a file, a trailing partial
// record, a write error, bad usage, a standard output that may be one of
// the files).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/display_cell.h"
#include "formats/number.h"
#include "formats/record.h"
#include "system/standard_descriptors.h"
#include "system/user_charset.h"
#include "tools/dump_format.h"

// Modules past 2 GiB need 64-bit file offsets on every processor.
static_assert(sizeof(off_t) == 8, "file offsets must be 64 bits (_FILE_OFFSET_BITS=64)");
#include "version.h"

namespace {

using klono::kRecordSize;

constexpr int kSame = 0;
constexpr int kDiffer = 1;
constexpr int kTrouble = 2;

constexpr const char* kUsage =
    "usage: klono-dump MODULE              show the records of MODULE\n"
    "       klono-dump FIRST SECOND        show both side by side, offset by offset\n"
    "       klono-dump --shift N MODULE COPY\n"
    "                                      check that COPY is MODULE with every offset\n"
    "                                      moved by N (klono's number syntax: '$3E8')\n"
    "       klono-dump --help | -h | --version\n"
    "A file named - is standard input, for one of the files at most.\n"
    "Exit status: 0 shown, the same or checked; 1 they differ; 2 trouble.\n";

struct Module {
  const char* name;
  std::FILE* file;
  std::uint64_t records = 0;  // whole records read so far
  bool failed = false;
};

int write_error = 0;        // errno of the first write to standard output that failed
bool input_closed = false;  // descriptor 0 was closed at start: "-" is no file
// The character set names are shown in on a terminal: the user's, learnt once.
klono::Charset names_charset = klono::Charset::kAscii;

// A name as it goes to fd: on a terminal as klono shows it (every control
// character, and what the character set cannot show, a "?"), so that a name is
// shown and never obeyed; to a pipe or a file as it is, for what reads it.
std::string ShownName(const char* name, int fd) {
  return isatty(fd) != 0 ? klono::ShownText(name, names_charset) : std::string(name);
}

void Complain(const std::string& text) { std::fprintf(stderr, "klono-dump: %s\n", text.c_str()); }

// Writes one line of the table or the verdict on standard output.
void PrintLine(const std::string& line) {
  if (std::puts(line.c_str()) == EOF && write_error == 0) write_error = errno;
}

bool IsDash(const char* name) { return std::strcmp(name, "-") == 0; }

// Why standard input cannot be read as a module, or 0: closed at start (and
// given /dev/null since), or opened for writing only.
int WhyInputUnreadable() {
  if (input_closed) return EBADF;
  const int flags = fcntl(STDIN_FILENO, F_GETFL);
  if (flags == -1) return errno;
  return (flags & O_ACCMODE) == O_WRONLY ? EBADF : 0;
}

// Opens the module, so that everything that keeps it from being read whole
// but its contents is reported before any table is begun.
bool Open(Module& module) {
  const bool standard_input = IsDash(module.name);
  int error = standard_input ? WhyInputUnreadable() : 0;
  if (error == 0) {
    module.file = standard_input ? stdin : std::fopen(module.name, "rb");
    if (module.file == nullptr) error = errno;
  }
  // What the descriptor reaches must be known: a directory opens for
  // reading, and only fstat tells it from a file.
  struct stat status {};
  if (error == 0 && fstat(fileno(module.file), &status) != 0) {
    error = errno;
  } else if (error == 0 && S_ISDIR(status.st_mode)) {
    error = EISDIR;
  }
  if (error == 0) return true;
  Complain(ShownName(module.name, STDERR_FILENO) + ": " + std::strerror(error));
  return false;
}

// Keeps the output off the module just opened, so that nothing is written
// into a file being read: a dump appended to its own module would read
// itself until the disk is full. Standard error that may be the module gets
// /dev/null; standard output that may be it refuses the run, as cat(1)
// refuses, where it is the module or where it cannot be told apart from
// it: an ordinary file on the module's FUSE file system, or a look that
// failed.
bool KeptApart(const Module& module) {
  const klono::FileLook input = klono::LookAtDescriptor(fileno(module.file));
  if (klono::Reaches(klono::LookAtDescriptor(STDERR_FILENO), input) != klono::Reach::kNo &&
      !klono::PutNullOn(STDERR_FILENO))
    return false;
  const klono::Reach output = klono::Reaches(klono::LookAtDescriptor(STDOUT_FILENO), input);
  if (output == klono::Reach::kNo) return true;
  Complain(ShownName(module.name, STDERR_FILENO) + (output == klono::Reach::kSame
                                                        ? ": input file is output file"
                                                        : ": output file may be input file"));
  return false;
}

// Reads the next record; false at the end of the module or on a failure,
// which it reports. Not called again after a failure: every caller stops.
bool ReadRecord(Module& module, unsigned char* record) {
  const std::size_t got = std::fread(record, 1, kRecordSize, module.file);
  if (got == kRecordSize) {
    ++module.records;
    return true;
  }
  if (std::ferror(module.file)) {
    const int error = errno;
    Complain(ShownName(module.name, STDERR_FILENO) + ": " + std::strerror(error));
    module.failed = true;
  } else if (got > 0) {
    Complain(ShownName(module.name, STDERR_FILENO) + ": trailing partial record of " +
             std::to_string(got) + " bytes after record " + std::to_string(module.records));
    module.failed = true;
  }
  return false;
}

int DumpOne(Module& module) {
  unsigned char record[kRecordSize];
  PrintLine(klono::DumpHeader());
  while (ReadRecord(module, record)) PrintLine(klono::DumpRow(module.records, record));
  return module.failed ? kTrouble : kSame;
}

int Compare(Module& first, Module& second) {
  unsigned char a[kRecordSize];
  unsigned char b[kRecordSize];
  PrintLine(klono::CompareHeader());
  klono::ComparisonSummary summary;
  for (std::uint64_t number = 1;; ++number) {
    const bool have_a = ReadRecord(first, a);
    const bool have_b = ReadRecord(second, b);
    // A file that fails or ends inside a record ends the table: its rows
    // past that point are not known, not missing.
    if (first.failed || second.failed) return kTrouble;
    if (!have_a && !have_b) break;
    PrintLine(klono::CompareRow(number, have_a ? a : nullptr, have_b ? b : nullptr));
    klono::AddToSummary(summary, have_a ? a : nullptr, have_b ? b : nullptr);
  }
  PrintLine(klono::SummaryLine(summary));
  return summary.differing == 0 ? kSame : kDiffer;
}

int CheckShift(std::int32_t step, Module& module, Module& copy) {
  const std::string shown = ShownName(copy.name, STDOUT_FILENO);  // once, not a record at a time
  unsigned char a[kRecordSize];
  unsigned char b[kRecordSize];
  for (;;) {
    const bool have_a = ReadRecord(module, a);
    const bool have_b = ReadRecord(copy, b);
    if (module.failed || copy.failed) return kTrouble;
    const std::uint64_t number = module.records > copy.records ? module.records : copy.records;
    const std::string verdict =
        klono::ShiftVerdict(step, number, have_a ? a : nullptr, have_b ? b : nullptr, shown);
    if (!verdict.empty()) {
      PrintLine(verdict);
      return kDiffer;
    }
    if (!have_a && !have_b) break;
  }
  PrintLine(klono::ShiftSummary(step, module.records, shown));
  return kSame;
}

// status, or trouble where a write to standard output failed: flushed and
// checked at the end, so that a table cut short is said, as cat(1) says it.
int StatusAfterFlush(int status) {
  if (std::fflush(stdout) != 0 && write_error == 0) write_error = errno;
  if (write_error == 0 && !std::ferror(stdout)) return status;
  Complain(std::string("write error: ") + std::strerror(write_error != 0 ? write_error : EIO));
  return kTrouble;
}

int Refuse(const std::string& why) {
  Complain(why);
  std::fputs(kUsage, stderr);
  return kTrouble;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a module opened on a closed descriptor 0
  // would be read again as "-", one on 1 or 2 would be written to.
  const klono::ClosedDescriptors closed = klono::FillStandardDescriptors();
  if (!closed.filled) return kTrouble;
  input_closed = closed.input;
  // What goes to a closed standard output reaches nobody: a write error.
  if (closed.output) write_error = EBADF;
  // The character type alone, for the names shown on a terminal.
  names_charset = klono::UserCharset();
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return StatusAfterFlush(kSame);
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    PrintLine("klono-dump " KLONO_VERSION);
    return StatusAfterFlush(kSame);
  }
  const bool shift = argc >= 2 && std::strcmp(argv[1], "--shift") == 0;
  std::int32_t step = 0;
  if (shift) {
    if (argc != 5) return Refuse("--shift takes a step, a module and a copy");
    const klono::NumberConversion conversion =
        klono::ConvertNumber(std::string_view(argv[2]).substr(0, klono::kNumberTextLimit));
    if (conversion.error_position != 0)
      return Refuse("not a step: " + ShownName(argv[2], STDERR_FILENO));
    step = conversion.value;
    argv += 2;
    argc -= 2;
  } else if (argc < 2 || argc > 3) {
    return Refuse(argc < 2 ? "no module named" : "at most two modules");
  }
  if (argc == 3 && IsDash(argv[1]) && IsDash(argv[2]))
    return Refuse("standard input can be read as one of the files only");
  Module first{argv[1], nullptr};
  Module second{argc == 3 ? argv[2] : nullptr, nullptr};
  if (!Open(first) || !KeptApart(first) || (argc == 3 && (!Open(second) || !KeptApart(second))))
    return kTrouble;
  if (shift) return StatusAfterFlush(CheckShift(step, first, second));
  return StatusAfterFlush(argc == 2 ? DumpOne(first) : Compare(first, second));
}
