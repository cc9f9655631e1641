// The I/O check that turns the pending I/O error (system/io_error.h) into
// the end of the run, the break check after every console line, and the
// number of the copy in hand that a run-time error's location names.
#pragma once

#include <cstdint>
#include <string_view>

namespace klono {

// The place of every I/O check: the offset half of a run-time error's
// location. The segment half is the number of the copy being made.
enum CheckSite : std::uint16_t {
  kSiteSignals = 0x0000,  // setting up the handling of signals, before the run's work
  kSiteOpenInput = 0x0001,
  kSiteCreateCopy = 0x0002,
  kSiteEndTest = 0x0003,
  kSiteReadRecord = 0x0004,
  kSiteShiftOffset = 0x0005,
  kSiteWriteRecord = 0x0006,
  kSiteCloseCopy = 0x0007,
  kSiteCloseInput = 0x0008,
};

// Stops the run if a break was requested by the system, or ended a wait,
// or an error is pending. The break key waits for the next console line:
// the copy in hand is finished first.
void IOCheck(CheckSite site);

// A console line (screen/console.h) and the break check after it, which
// stops the run as IOCheck does for the system's break request, and for the
// break key too, with "^C".
void WriteCheckedLine(std::string_view text);

// The number of the copy in hand, which is the segment of a run-time
// error's location: the copy number during the copy loop, 0 outside it.
void SetCopyNumber(std::uint16_t copy_number);
std::uint16_t CopyNumber();

}  // namespace klono
