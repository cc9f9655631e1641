// The copy loop. Each copy is made from the input's own records as they are
// when the copy begins. Records move in chunks rather than one system call
// each, with what a record at a time would give kept intact: the end is the
// input's size as the file system reports it, and every record that has
// been adjusted is written before any stop.
//
// A module that fits the memory bound (system/memory_bound.h) is held: read
// whole into memory for the first copy, and kept for the next ones while
// fstat finds it unchanged (the same file, size, modification and change
// times). Its offsets are moved in place, by the step from one copy to the
// next, one chunk ahead of its write, so that each chunk goes out from
// memory it has just been through; a module that has changed is read
// again. A bigger module is read afresh from byte 0 for every copy, in
// chunks, as follows, in memory that stays fixed.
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

#include <sys/mman.h>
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
#include "system/memory_bound.h"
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

// The module held between copies: its bytes with the offsets of copy
// `copy` (0: as read), and what the opening it was read through found, to
// tell whether the module is still that file unchanged.
struct HeldModule {
  unsigned char* bytes = nullptr;  // page-aligned anonymous memory
  std::size_t room = 0;            // bytes mapped
  std::size_t size = 0;            // bytes of the module held
  unsigned copy = 0;
  bool valid = false;  // may be used again
  FileBinding as_read;
};
HeldModule held;

// The memory bound, learnt the first time a module might fit it.
std::uint64_t HoldBoundOnce() {
  static const std::uint64_t bound = HoldBound();
  return bound;
}

// Room for size bytes of the module; false where there is none to be had,
// and the module is then read afresh for each copy.
bool MakeRoom(std::size_t size) {
  if (held.room >= size) return true;
  if (held.bytes != nullptr) munmap(held.bytes, held.room);
  held = HeldModule{};
  const std::size_t room = (size + 4095) / 4096 * 4096;
  void* memory = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  held.bytes = static_cast<unsigned char*>(memory);
  held.room = room;
  return true;
}

// Reads the module into held from byte 0, a chunk at a time, at most the
// size its opening found: a module that grows while it is read is the
// bigger module for the next copy. After each full chunk the end is tested
// against the size the file system reports again. A read that fails or
// finds the end sooner ends what is held, its failure held by the binding
// for the read after the last whole record. Held is valid for the next
// copies only when it is the whole module and an fstat after the reads
// still finds the module unchanged.
void ReadHeld() {
  const FileBinding before = input_module_file;
  std::uint64_t size = input_module_file.size;
  std::size_t total = 0;
  held.valid = false;
  held.copy = 0;
  while (total < size) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - total, kChunk));
    const std::size_t read = ReadBytes(input_module_file, std::span(held.bytes + total, want));
    total += read;
    if (read < want) break;  // a failure, or the module ends sooner than its size said
    if (want == kChunk && total < size) {
      size = std::min<std::uint64_t>(before.size, FileSize(input_module_file));
      IOCheck(kSiteEndTest);
    }
  }
  held.size = total;
  // Every read full: none failed.
  if (total == before.size) {
    (void)FileSize(input_module_file);  // what the module is now, to compare
    IOCheck(kSiteEndTest);
    held.valid = SameVersion(input_module_file, before);
    held.as_read = before;
  }
}

// Writes copy k from the held module: the offsets moved from those of copy
// held.copy to copy k a chunk ahead of each write; then makes the read after
// its last whole record: a read's failure that ended what was held, or a
// module that ends inside a record, is reported there.
void CopyHeld(unsigned k) {
  const std::size_t whole = held.size / kRecordSize * kRecordSize;
  if (whole > 0) {
    // The product is guarded on its own, as the record loop guards it; then
    // from the offsets of copy held.copy: the step's multiple fits, since
    // k's does and held.copy is 0 or k - 1.
    const std::int32_t delta = CopyStep(k);
    const auto by = held.copy == 0 ? delta : generator_arguments.offset_step;
    std::size_t shifted = 0;  // bytes of whole records moved to copy k
    for (std::size_t at = 0; at < whole; at += kChunk) {
      const std::size_t end = std::min(whole, at + kChunk);
      // Every record this chunk holds part of.
      const std::size_t upto = std::min(whole, (end + kRecordSize - 1) / kRecordSize * kRecordSize);
      const std::size_t moved =
          ShiftOffsets(std::span(held.bytes + shifted, upto - shifted), by) * kRecordSize;
      // An overflow: the whole records before it that are not yet written
      // go out (those of earlier chunks are).
      if (shifted + moved < upto) StopAtOverflow(std::span(held.bytes + at, shifted + moved - at));
      shifted = upto;
      WriteRecords(copy_file, std::span(held.bytes + at, end - at), kRecordSize);
      IOCheck(kSiteWriteRecord);
    }
  }
  held.copy = k;
  ReadPastTheEnd(whole != held.size);
}

// Copy k: from the held module where it is still the module, read into
// memory where the module fits the bound, else chunk by chunk.
void CopyModule(unsigned k) {
  if (held.valid && SameVersion(input_module_file, held.as_read)) return CopyHeld(k);
  const std::uint64_t size = input_module_file.size;
  if (size > 0 && size <= kHoldLimit && size <= HoldBoundOnce() &&
      MakeRoom(static_cast<std::size_t>(size))) {
    ReadHeld();
    return CopyHeld(k);
  }
  held.valid = false;
  CopyRecords(k);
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
    CopyModule(k);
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
