// The copy loop: copy k is the module's records, read afresh from byte 0,
// with every offset moved by k x step, written a chunk of 1 MiB at a time
// through one fixed block; every record adjusted is written before any stop.
#include "copies/copy_generation.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <optional>

#include "copies/copy_file.h"
#include "copies/run_records.h"
#include "formats/copy_names.h"
#include "formats/record.h"
#include "stops/io_check.h"
#include "stops/stop.h"
#include "system/copy_being_written.h"
#include "system/io_error.h"

namespace klono {

namespace {

// The copy being written: bound, created, filled and closed once per copy.
FileBinding copy_file;

// Bytes of the copy per write, and the alignment of each write: 1 MiB at a
// 1 MiB-aligned position from a page-aligned buffer is the cheapest way to
// move data on ext4 with large folios. So one record straddles each chunk's
// end: one read takes the chunk and the rest of that record, the record is
// adjusted whole, its head goes out with the chunk and its tail, moved to
// the block's start, begins the next chunk, whose read starts after it.
// Between two chunks the copy so ends inside a record; every stop cuts the
// copy being written back to its last whole record
// (system/copy_being_written.h), as a failed write cuts itself.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// From this size up a copy's room is reserved before it is written: on ext4
// that makes the writes of a big copy cheaper, while for a small one the
// reservation costs more than it saves (bench/README.md has the figures).
constexpr std::uint64_t kReserveFrom = std::uint64_t{128} << 10;

// A chunk and the tail of the record that straddles its end, in one huge
// page where the kernel gives one (see AdviseHugePage): the memory the loop
// needs, whatever the module's size.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
static_assert(kChunk + kRecordSize <= kHugePage);
alignas(kHugePage) std::array<unsigned char, kHugePage> block;

// Asks for the block in one huge page, which makes the copies of a big
// module a few per cent faster: the read and the write of every chunk then
// walk one page table entry, not 257 (bench/README.md has the figures).
// Asked once, the first time a module of a chunk or more is copied: a huge
// page costs its clearing once, which a small module, touching a few pages
// of the block, is spared. Advice only: where it is refused (no transparent
// huge pages) the block is made of small pages.
void AdviseHugePage() {
  static const bool advised = [] {
    (void)madvise(block.data(), block.size(), MADV_HUGEPAGE);
    return true;
  }();
  (void)advised;
}

// The files no copy may empty: the module ([0], as opened for this copy),
// the ordinary files behind the standard descriptors, where the console's
// lines and the run-time error message go, then every ordinary file
// written as a copy so far, so that a copy name linked to an earlier copy
// cannot overwrite what was reported. Where no copy name existed at the
// survey, each copy is made as a new file, which can be none of them and
// needs no fstat.
std::array<FileIdentity, 1 + 3 + 255> files_not_to_empty;
std::size_t files_not_to_empty_count = 1;

// Adds the ordinary files behind the standard descriptors to
// files_not_to_empty.
void AddStandardFiles() {
  for (int fd = 0; fd <= 2; ++fd)
    if (const std::optional<FileIdentity> file = OrdinaryFileOn(fd))
      files_not_to_empty[files_not_to_empty_count++] = *file;
}

// Ends the copy at an overflow: before, the whole records adjusted before
// the one that overflows and not yet written, go out first.
[[noreturn]] void StopAtOverflow(std::span<const unsigned char> before) {
  if (!before.empty()) {
    WriteRecords(copy_file, before, kRecordSize);
    IOCheck(kSiteWriteRecord);
  }
  FatalRunTimeError(kErrorOverflow, CopyNumber(), kSiteShiftOffset);
}

// The delta of copy k, k x step, or the overflow stop where it leaves 32
// bits, at the first record with the copy still empty.
std::int32_t CopyDeltaOrStop(unsigned k) {
  const std::optional<std::int32_t> delta = CopyDelta(k, generator_arguments.offset_step);
  if (!delta) StopAtOverflow({});
  return *delta;
}

// The overflow in the chunk being copied, after its first whole bytes.
[[noreturn]] void StopAtOverflowInBlock(std::size_t whole) {
  StopAtOverflow(std::span(block.data(), whole));
}

// Once the module's whole records are written: records the failure of the
// read after them, or error 100 for a record cut short, and checks it as
// every read is checked.
void CheckReadAtEnd(bool cut_inside_record) {
  RecordReadFailureAtEnd(input_module_file, cut_inside_record);
  IOCheck(kSiteReadRecord);
}

// Reads into block, after the carried bytes that begin it, the rest of the
// chunk that begins at position at and of the record that straddles its
// end, up to the module's size; returns the bytes of block that hold the
// module.
std::size_t ReadChunk(std::uint64_t at, std::size_t carried, std::uint64_t size) {
  const std::uint64_t end = (at + kChunk + kRecordSize - 1) / kRecordSize * kRecordSize;
  const std::uint64_t stop = std::min(end, size);
  const std::uint64_t from = input_module_file.position;  // at + carried
  const auto want = static_cast<std::size_t>(stop > from ? stop - from : 0);
  return carried + ReadBytes(input_module_file, std::span(block.data() + carried, want));
}

// Adds delta to the offsets of block's records from the carried bytes up
// to whole, which ends on a record; the overflow stop where one leaves 32
// bits.
void ShiftChunk(std::int32_t delta, std::size_t carried, std::size_t whole) {
  const std::size_t shifted =
      ShiftOffsets(std::span(block.data() + carried, whole - carried), delta);
  // ShiftOffsets moves at most the records it is given.
  const std::size_t done = carried + shifted * kRecordSize;
  assert(done <= whole);
  if (done < whole) StopAtOverflowInBlock(done);
}

// Moves the input's records into the copy, each offset shifted for copy k,
// a chunk at a time; the last write holds the whole records that are left.
void CopyRecords(unsigned k) {
  // The end is the module's size as the file system reports it, learnt
  // again after each chunk; the first end test takes the size the opening
  // found.
  std::uint64_t size = input_module_file.size;
  // The copy's delta, worked out once there is a record to move: an empty
  // module takes any step.
  std::optional<std::int32_t> delta;
  // Bytes at the block's start that are read and shifted already: the tail
  // of the record that straddled the end of the chunk before.
  std::size_t carried = 0;
  if (size >= kChunk) AdviseHugePage();
  for (;;) {
    const std::uint64_t at = copy_file.position;  // where the chunk begins, in both files
    const std::size_t have = ReadChunk(at, carried, size);
    const auto whole = static_cast<std::size_t>((at + have) / kRecordSize * kRecordSize - at);
    if (whole > carried) {
      if (!delta) delta = CopyDeltaOrStop(k);
      ShiftChunk(*delta, carried, whole);
    }
    const std::size_t ready = std::min(whole, kChunk);
    if (ready > 0) {
      WriteRecords(copy_file, std::span(block.data(), ready), kRecordSize);
      IOCheck(kSiteWriteRecord);
    }
    if (ready < kChunk) {
      // Bytes of a record cut short are read and dropped, as a failed
      // record read would leave them.
      CheckReadAtEnd(whole != have);
      return;
    }
    // The straddler's tail begins the next chunk.
    carried = whole - kChunk;
    std::memmove(block.data(), block.data() + kChunk, carried);
    size = FileSize(input_module_file);
    IOCheck(kSiteEndTest);
  }
}

// Opens the module afresh for the copy being written, from byte 0, so that
// nothing a cache or a timestamp says decides what a copy holds. Its name
// may lead elsewhere since the input check found an ordinary file there: a
// FIFO or a device in its place holds no records, and would give an empty
// copy reported as made, so the program stops as if the module had
// vanished.
void OpenModule() {
  OpenExisting(input_module_file);
  if (PendingIOError() == 0 && !input_module_file.regular) RecordIOError(kErrorFileNotFound);
  IOCheck(kSiteOpenInput);
}

}  // namespace

void CopyGeneration() {
  const std::string base = BaseName(generator_arguments.input_module_name);
  AddStandardFiles();
  for (unsigned k = 1; k <= generator_arguments.copy_count; ++k) {
    SetCopyNumber(static_cast<std::uint16_t>(k));
    OpenModule();
    files_not_to_empty[0] = input_module_file.identity;
    BindName(copy_file, CopyName(base, k));
    OpenCopy(copy_file, input_module_file,
             std::span(files_not_to_empty.data(), files_not_to_empty_count),
             no_copy_name_existed ? CopyNames::kNoneExisted : CopyNames::kMayExist);
    IOCheck(kSiteCreateCopy);
    // Only an ordinary file keeps what was written to it: a device such as
    // /dev/null may take every copy.
    if (!no_copy_name_existed && copy_file.regular)
      files_not_to_empty[files_not_to_empty_count++] = copy_file.identity;
    // The size the room is reserved for is kept apart: the end tests of the
    // copy loop learn the module's size anew, and one that has shrunk must
    // not hide the room left unfilled.
    const std::uint64_t reserved =
        copy_file.regular && input_module_file.size >= kReserveFrom ? input_module_file.size : 0;
    // Noted first: a signal may end the program the moment the room is there.
    if (copy_file.regular) NoteCopyBeingWritten(copy_file.fd, reserved);
    if (reserved > 0) ReserveRoom(copy_file, reserved);
    CopyRecords(k);
    // The module may have come out shorter than its size said, and left
    // room unfilled. The cut gives back blocks past the copy's end and
    // nothing else: the copy's size and bytes are whole either way, so a
    // cut that fails costs disk space, not the copy, and is not reported.
    if (copy_file.position < reserved) CutCopyBeingWritten();
    ForgetCopyBeingWritten();
    CloseFile(copy_file);
    IOCheck(kSiteCloseCopy);
    WriteCheckedLine("Generated file " + copy_file.name);
  }
  SetCopyNumber(0);
  CloseFile(input_module_file);
  IOCheck(kSiteCloseInput);
  WriteCheckedLine("Finished");
}

}  // namespace klono
