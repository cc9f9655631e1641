// The copy loop. Each copy is made from the input's own records, read afresh
// from byte 0. Records move in blocks rather than one system call each, with
// what the one-record rule protects kept intact: memory stays fixed, the end
// test asks the file system for the input's size, and every record that has
// been adjusted is written before any stop, so a stopped copy holds exactly
// the whole records before the failure.
#include "module/copy_generation.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "app/arguments.h"
#include "app/console.h"
#include "fatal/io_error.h"
#include "fatal/reserved_room.h"
#include "fatal/stop.h"
#include "module/copy_names.h"
#include "module/record.h"

namespace klono {

FileBinding input_module_file;
FileBinding copy_file;

namespace {

// Records moved per read and write: one block of whole records, at most
// 1 MiB, whatever the size of the module.
constexpr std::size_t kBlockRecords = (std::size_t{1} << 20) / kRecordSize;

// From this size up a copy's room is reserved before it is written: on ext4
// that makes the writes of a big copy about a fifth cheaper, while for a
// small one the reservation costs more than it saves (measured with
// bench/, crossing over near 100 KiB).
constexpr std::uint64_t kReserveFrom = std::uint64_t{128} << 10;

std::array<unsigned char, kBlockRecords * kRecordSize> block;

// Whether no copy name existed when they were surveyed. Then each copy is
// created as a new file (O_EXCL), which can be neither the module nor an
// earlier copy, and needs no fstat; a name that has appeared since is
// refused. Otherwise each copy is opened as it is and compared with the
// files no copy may empty: the module, then every ordinary file written as
// a copy so far in this run, so that a copy name linked to an earlier copy
// cannot overwrite what was reported, and the ordinary files behind the
// standard descriptors, where the console's lines and the run-time error
// message go.
bool only_new_copies = false;
std::array<FileIdentity, 1 + 3 + 255> kept;  // [0] is the module, as opened for this copy
std::size_t kept_count = 1;

void KeepStandardFiles() {
  for (int fd = 0; fd <= 2; ++fd)
    if (const std::optional<FileIdentity> file = OrdinaryFileOn(fd)) kept[kept_count++] = *file;
}

// Moves the input's records into the copy, each offset shifted for copy k.
void CopyRecords(unsigned k) {
  // The first end test takes the size the opening found.
  std::uint64_t size = input_module_file.size;
  for (;;) {
    const std::uint64_t position = input_module_file.position;
    if (position >= size) return;

    // Asking for a record more than the size lets the read itself find the
    // end. A tail shorter than a record is still read as one: it comes short.
    const std::uint64_t records = (size - position + kRecordSize - 1) / kRecordSize + 1;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(records, kBlockRecords)) * kRecordSize;
    const ReadResult read =
        ReadRecords(input_module_file, std::span(block.data(), want), kRecordSize);

    std::size_t shifted = 0;
    bool overflow = false;
    if (read.bytes > 0) {
      // The product is the same for the whole copy, but it matters only once
      // there is a record to move: an empty module takes any step.
      const std::optional<std::int32_t> delta = CopyDelta(k, generator_arguments.offset_step);
      shifted = delta ? ShiftOffsets(std::span(block.data(), read.bytes), *delta) : 0;
      overflow = shifted * kRecordSize < read.bytes;
    }
    if (shifted > 0) {
      WriteRecords(copy_file, std::span(block.data(), shifted * kRecordSize), kRecordSize);
      IOCheck(kSiteWriteRecord);
    }
    if (overflow) FatalRunTimeError(kErrorOverflow, ErrorSegment(), kSiteShiftOffset);
    if (read.error != 0) {
      RecordIOError(read.error);
      IOCheck(kSiteReadRecord);
    }
    if (read.at_end) return;
    size = FileSize(input_module_file);
    IOCheck(kSiteEndTest);
  }
}

// stat(2) or, with follow false, lstat(2), made again when interrupted.
bool StatName(const std::string& name, struct stat& status, bool follow = true) {
  int result;
  while ((result = follow ? stat(name.c_str(), &status) : lstat(name.c_str(), &status)) != 0 &&
         errno == EINTR)
    AfterInterruptedFileCall();
  return result == 0;
}

}  // namespace

std::string SurveyCopyNames() {
  const GeneratorArguments& arguments = generator_arguments;
  struct stat input {};
  const bool module_seen = StatName(arguments.input_module_name, input);
  const std::string base = BaseName(arguments.input_module_name);
  bool any_exists = false;
  for (unsigned k = 1; k <= arguments.copy_count; ++k) {
    std::string name = CopyName(base, k);
    // lstat, so that a symbolic link that leads nowhere yet counts as there.
    struct stat copy {};
    if (!StatName(name, copy, false)) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      any_exists = true;  // it cannot be seen: it may be there
      continue;
    }
    any_exists = true;
    if (S_ISLNK(copy.st_mode) && !StatName(name, copy)) continue;
    if (module_seen && copy.st_dev == input.st_dev && copy.st_ino == input.st_ino) return name;
  }
  only_new_copies = !any_exists;
  return "";
}

void CopyGeneration() {
  const std::string base = BaseName(generator_arguments.input_module_name);
  KeepStandardFiles();
  for (unsigned k = 1; k <= generator_arguments.copy_count; ++k) {
    SetErrorSegment(static_cast<std::uint16_t>(k));
    OpenExisting(input_module_file);
    IOCheck(kSiteOpenInput);
    kept[0] = input_module_file.identity;
    BindName(copy_file, CopyName(base, k));
    if (only_new_copies) {
      CreateNewFile(copy_file, input_module_file.permissions);
      IOCheck(kSiteCreateCopy);
    } else {
      CreateFile(copy_file, input_module_file.permissions, std::span(kept.data(), kept_count));
      IOCheck(kSiteCreateCopy);
      // Only an ordinary file keeps what was written to it: a device such
      // as /dev/null may take every copy.
      if (copy_file.regular) kept[kept_count++] = copy_file.identity;
    }
    if (input_module_file.size >= kReserveFrom) {
      // Noted first: a signal may end the run the moment the room is there.
      NoteReservedRoom(copy_file.fd, input_module_file.size);
      ReserveRoom(copy_file, input_module_file.size);
    }
    CopyRecords(k);
    // The module may have come out shorter than its size said.
    GiveBackReservedRoom();
    CloseFile(copy_file);
    IOCheck(kSiteCloseCopy);
    WriteLine("Generated file " + copy_file.name);
    IOCheck(kSiteConsoleLine);
  }
  SetErrorSegment(0);
  CloseFile(input_module_file);
  IOCheck(kSiteCloseInput);
  WriteLine("Finished");
  IOCheck(kSiteConsoleLine);
}

}  // namespace klono
