// The copy loop. Each copy is made from the input's own records as they are
// when the copy begins: the module is read afresh from byte 0 for every
// copy, so that nothing a cache or a timestamp says decides what a copy
// holds. Records move in chunks rather than one system call each, with
// what a record at a time would give kept intact: the end is the input's
// size as the file system reports it, and every record that has been
// adjusted is written before any stop. Memory stays fixed whatever the
// module's size: the block and a few small buffers.
//
// Each chunk is exactly 1 MiB of the module, read and written at the same
// 1 MiB-aligned position from a page-aligned buffer: the cheapest way to
// move data on ext4 with large folios. So one record straddles each chunk's
// end: the few bytes of it that lie past the chunk are read ahead (pread),
// the record is adjusted whole, its head goes out with the chunk and its
// tail is put over the same bytes of the next chunk when that is read.
// Between two chunks the copy so ends inside a record; every stop cuts the
// copy in hand back to its last whole record (system/copy_in_hand.h), as a
// failed write cuts itself.
#include "copies/copy_generation.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <optional>

#include "copies/run_records.h"
#include "formats/copy_names.h"
#include "formats/record.h"
#include "screen/console.h"
#include "stops/io_check.h"
#include "stops/stop.h"
#include "system/copy_in_hand.h"
#include "system/outcome.h"
#include "system/retry.h"

namespace klono {

namespace {

// The copy in hand: bound, created, filled and closed once per copy.
FileBinding copy_file;

// Bytes of the copy per write, and the alignment of each write.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// From this size up a copy's room is reserved before it is written: on ext4
// that makes the writes of a big copy cheaper, while for a small one the
// reservation costs more than it saves (bench/README.md has the figures).
constexpr std::uint64_t kReserveFrom = std::uint64_t{128} << 10;

// Page-aligned: a write from an unaligned buffer costs more (bench/README.md).
alignas(4096) std::array<unsigned char, kChunk> block;

// The files no copy may empty: the module, the ordinary files behind the
// standard descriptors, where the console's lines and the run-time error
// message go, then every ordinary file written as a copy so far in this
// run, so that a copy name linked to an earlier copy cannot overwrite what
// was reported. Where no copy name existed at the survey, each copy is made
// as a new file, which can be none of them and needs no fstat.
std::array<FileIdentity, 1 + 3 + 255> files_to_keep;  // [0] is the module, as opened for this copy
std::size_t files_to_keep_count = 1;

void KeepStandardFiles() {
  for (int fd = 0; fd <= 2; ++fd)
    if (const std::optional<FileIdentity> file = OrdinaryFileOn(fd))
      files_to_keep[files_to_keep_count++] = *file;
}

// What one copy carries from chunk to chunk.
struct CopyInProgress {
  unsigned k = 0;  // its number
  // The record that straddles the end of the chunk in hand, adjusted whole,
  // and how many of its bytes begin the next chunk.
  std::array<unsigned char, kRecordSize> straddler{};
  std::size_t carried = 0;
  // The copy's step, worked out once there is a record to move: an empty
  // module takes any step.
  std::optional<std::int32_t> delta;
};

// Ends the copy at an overflow: before, the whole records adjusted before
// the one that overflows and not yet written, go out first.
[[noreturn]] void StopAtOverflow(std::span<const unsigned char> before) {
  if (!before.empty()) {
    WriteRecords(copy_file, before, kRecordSize);
    IOCheck(kSiteWriteRecord);
  }
  FatalRunTimeError(kErrorOverflow, CopyNumber(), kSiteShiftOffset);
}

// The step of copy k: the product of k and the offset step, or the
// overflow stop where it leaves 32 bits, at the first record with the copy
// still empty.
std::int32_t CopyStep(unsigned k) {
  const std::optional<std::int32_t> delta = CopyDelta(k, generator_arguments.offset_step);
  if (!delta) StopAtOverflow({});
  return *delta;
}

// The overflow in the chunk in hand, after its first whole bytes.
[[noreturn]] void StopAtOverflowInBlock(std::size_t whole) {
  StopAtOverflow(std::span(block.data(), whole));
}

// The end of the module's records, once the whole ones are written: the
// read after them, checked as every read is.
void ReadPastTheEnd(bool cut_inside_record) {
  ReadPastLastRecord(input_module_file, cut_inside_record);
  IOCheck(kSiteReadRecord);
}

// Reads the chunk that begins at the copy's end, up to the module's size,
// and puts the straddler's tail over its first bytes; returns the bytes of
// block that hold the module, the tail counted whatever this read gave.
std::size_t ReadChunk(const CopyInProgress& copy, std::uint64_t size) {
  const std::uint64_t left = size - std::min(size, input_module_file.position);
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
  const std::size_t read = ReadBytes(input_module_file, std::span(block.data(), want));
  std::memcpy(block.data(), copy.straddler.data() + kRecordSize - copy.carried, copy.carried);
  return std::max(read, copy.carried);
}

// Adds the copy's step to the records of block from the carried tail up to
// whole, which ends on a record.
void ShiftChunk(CopyInProgress& copy, std::size_t whole) {
  if (!copy.delta) copy.delta = CopyStep(copy.k);
  const std::size_t shifted =
      ShiftOffsets(std::span(block.data() + copy.carried, whole - copy.carried), *copy.delta);
  // ShiftOffsets moves at most the records it is given.
  const std::size_t done = copy.carried + shifted * kRecordSize;
  assert(done <= whole);
  if (done < whole) StopAtOverflowInBlock(done);
}

// Completes the record that begins at whole and runs past the chunk, which
// begins at position at: reads its tail ahead, adjusts it whole, puts its
// head back into the chunk and keeps its tail for the next. False where the
// module ends inside it or the read fails: the chunk then ends before it.
// REQUIRES: the copy's step is worked out (a chunk was shifted).
bool CarryStraddler(CopyInProgress& copy, std::size_t whole, std::uint64_t at) {
  const std::size_t head = kChunk - whole;
  std::memcpy(copy.straddler.data(), block.data() + whole, head);
  const std::span tail(copy.straddler.data() + head, kRecordSize - head);
  if (ReadAhead(input_module_file, tail, at + kChunk) < tail.size()) return false;
  if (ShiftOffsets(std::span(copy.straddler), *copy.delta) == 0) StopAtOverflowInBlock(whole);
  std::memcpy(block.data() + whole, copy.straddler.data(), head);
  copy.carried = tail.size();
  return true;
}

// Moves the input's records into the copy, each offset shifted for copy k,
// a chunk at a time; the last write holds the whole records that are left.
void CopyRecords(unsigned k) {
  // The first end test takes the size the opening found.
  std::uint64_t size = input_module_file.size;
  CopyInProgress copy;
  copy.k = k;
  for (;;) {
    const std::uint64_t at = copy_file.position;  // where the chunk begins, in both files
    const std::size_t have = ReadChunk(copy, size);
    const bool full = have == kChunk;
    const auto whole = static_cast<std::size_t>((at + have) / kRecordSize * kRecordSize - at);
    if (whole > copy.carried) ShiftChunk(copy, whole);
    copy.carried = 0;
    const bool chunk_whole = full && (whole == kChunk || CarryStraddler(copy, whole, at));
    const std::size_t ready = chunk_whole ? kChunk : whole;
    if (ready > 0) {
      WriteRecords(copy_file, std::span(block.data(), ready), kRecordSize);
      IOCheck(kSiteWriteRecord);
    }
    if (ready < kChunk) {
      // Bytes of a record cut short are read and dropped, as a failed
      // record read would leave them.
      ReadPastTheEnd(whole != have);
      return;
    }
    size = FileSize(input_module_file);
    IOCheck(kSiteEndTest);
  }
}

// Whether a symbolic link is looked at itself (lstat) or followed (stat).
enum class Links { kFollowed, kNotFollowed };

// stat(2) or lstat(2), made again when interrupted.
bool StatName(const std::string& name, struct stat& status, Links links = Links::kFollowed) {
  return Uninterrupted(Interrupted::kUnlessABreakStops, [&] {
           return links == Links::kFollowed ? stat(name.c_str(), &status)
                                            : lstat(name.c_str(), &status);
         }) == 0;
}

}  // namespace

CopySurvey SurveyCopyNames() {
  const GeneratorArguments& arguments = generator_arguments;
  struct stat input {};
  const bool module_seen = StatName(arguments.input_module_name, input);
  const std::string base = BaseName(arguments.input_module_name);
  CopySurvey survey;
  for (unsigned k = 1; k <= arguments.copy_count; ++k) {
    std::string name = CopyName(base, k);
    // lstat, so that a symbolic link that leads nowhere yet counts as there.
    struct stat copy {};
    if (!StatName(name, copy, Links::kNotFollowed)) {
      // One whose stat fails for another reason may be there.
      if (errno != ENOENT && errno != ENOTDIR) survey.none_exist = false;
      continue;
    }
    survey.none_exist = false;
    if (S_ISLNK(copy.st_mode) && !StatName(name, copy)) continue;
    if (module_seen && copy.st_dev == input.st_dev && copy.st_ino == input.st_ino) {
      survey.self = name;
      return survey;
    }
  }
  return survey;
}

void CopyGeneration(const CopySurvey& survey) {
  const std::string base = BaseName(generator_arguments.input_module_name);
  KeepStandardFiles();
  for (unsigned k = 1; k <= generator_arguments.copy_count; ++k) {
    SetCopyNumber(static_cast<std::uint16_t>(k));
    OpenExisting(input_module_file);
    IOCheck(kSiteOpenInput);
    files_to_keep[0] = input_module_file.identity;
    BindName(copy_file, CopyName(base, k));
    CreateFile(copy_file, input_module_file, std::span(files_to_keep.data(), files_to_keep_count),
               survey.none_exist ? CopyNames::kNoneExisted : CopyNames::kMayExist);
    IOCheck(kSiteCreateCopy);
    // Only an ordinary file keeps what was written to it: a device such as
    // /dev/null may take every copy.
    if (!survey.none_exist && copy_file.regular)
      files_to_keep[files_to_keep_count++] = copy_file.identity;
    // The size the room is reserved for is kept apart: the end tests of the
    // copy loop learn the module's size anew, and one that has shrunk must
    // not hide the room left unfilled.
    const std::uint64_t reserved =
        copy_file.regular && input_module_file.size >= kReserveFrom ? input_module_file.size : 0;
    // Noted first: a signal may end the run the moment the room is there.
    if (copy_file.regular) NoteCopyInHand(copy_file.fd, reserved);
    if (reserved > 0) ReserveRoom(copy_file, reserved);
    CopyRecords(k);
    // The module may have come out shorter than its size said, and left
    // room unfilled.
    if (copy_file.position < reserved) {
      CutCopyInHand();
    } else {
      ForgetCopyInHand();
    }
    CloseFile(copy_file);
    IOCheck(kSiteCloseCopy);
    WriteLine("Generated file " + copy_file.name);
    BreakCheck();
  }
  SetCopyNumber(0);
  CloseFile(input_module_file);
  IOCheck(kSiteCloseInput);
  WriteLine("Finished");
  BreakCheck();
}

}  // namespace klono
