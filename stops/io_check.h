// The I/O check that turns the pending I/O error (system/io_error.h) into a
// stop, the break check after every console line, and the number of the
// copy being written that a run-time error's location names.
#pragma once

#include <cstdint>
#include <string_view>

namespace klono {

// The place of every I/O check: the offset half of a run-time error's
// location. The segment half is the number of the copy being made.
enum CheckSite : std::uint16_t {
  kSiteSignals = 0x0000,  // setting up the handling of signals, before any other work
  kSiteOpenInput = 0x0001,
  kSiteCreateCopy = 0x0002,
  kSiteEndTest = 0x0003,
  kSiteReadRecord = 0x0004,
  kSiteShiftOffset = 0x0005,
  kSiteWriteRecord = 0x0006,
  kSiteCloseCopy = 0x0007,
  kSiteCloseInput = 0x0008,
};

// Stops the program after the system's break request or a break that
// interrupted a call, and where an error is pending. The break key waits for
// the next console line, so that the copy being written is finished first.
void IOCheck(CheckSite site);

// A console line (screen/console.h), then a stop for any break so far.
void WriteCheckedLine(std::string_view text);

// The number of the copy being written, which is the segment of a run-time
// error's location: the copy number during the copy loop, 0 outside it.
void SetCopyNumber(std::uint16_t copy_number);
std::uint16_t CopyNumber();

}  // namespace klono
