// The I/O check and the break check.
#include "stops/io_check.h"

#include "stops/stop.h"
#include "system/breaks.h"
#include "system/outcome.h"

namespace klono {
namespace {

std::uint16_t copy_number = 0;  // of the copy in hand, 0 outside the copy loop

// A break that ended a wait, or the system's break request: status 255.
void SystemBreakCheck() {
  if (BreakEndedCall()) InterruptedStop();
  if (SystemBreakRequested()) PlainStop(kStatusBreak);
}

}  // namespace

void BreakCheck() {
  SystemBreakCheck();
  // The key, after a whole line: the stop writes "^C".
  if (BreakKeyPending()) PlainStop(kStatusBreak);
}

void IOCheck(CheckSite site) {
  SystemBreakCheck();
  if (PendingIOError() != 0) FatalRunTimeError(PendingIOError(), copy_number, site);
}

void SetCopyNumber(std::uint16_t number) { copy_number = number; }

std::uint16_t CopyNumber() { return copy_number; }

}  // namespace klono
