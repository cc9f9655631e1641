// The copy loop. Each copy is made from the input's own records, read afresh
// from byte 0. Records move in blocks rather than one system call each, with
// what the one-record rule protects kept intact: memory stays fixed, the end
// test asks the file system for the input's size, and every record that has
// been adjusted is written before any stop, so a stopped copy holds exactly
// the whole records before the failure.
#include "module/copy_generation.h"

#include <algorithm>
#include <array>

#include "app/arguments.h"
#include "app/console.h"
#include "fatal/io_error.h"
#include "fatal/stop.h"
#include "module/copy_names.h"

namespace klono {

FileBinding input_module_file;
FileBinding copy_file;

namespace {

std::array<unsigned char, kBlockRecords * kRecordSize> block;

// Moves the input's records into the copy, each offset shifted for copy k.
void CopyRecords(unsigned k) {
  for (;;) {
    const std::uint64_t size = FileSize(input_module_file);
    IOCheck(kSiteEndTest);
    const std::uint64_t position = input_module_file.position;
    if (position >= size) return;

    // A tail shorter than a record is still read as one: it comes short.
    const std::uint64_t left = std::max<std::uint64_t>(size - position, kRecordSize);
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(left / kRecordSize, kBlockRecords)) *
        kRecordSize;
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
  }
}

}  // namespace

void CopyGeneration() {
  const std::string base = BaseName(generator_arguments.input_module_name);
  for (unsigned k = 1; k <= generator_arguments.copy_count; ++k) {
    SetErrorSegment(static_cast<std::uint16_t>(k));
    OpenExisting(input_module_file);
    IOCheck(kSiteOpenInput);
    BindName(copy_file, CopyName(base, k));
    CreateFile(copy_file);
    IOCheck(kSiteCreateCopy);
    CopyRecords(k);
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
