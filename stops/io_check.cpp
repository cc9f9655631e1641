// The I/O check and the break check.
#include "stops/io_check.h"

#include "screen/console.h"
#include "stops/stop.h"
#include "system/breaks.h"
#include "system/io_error.h"

namespace klono {
namespace {

std::uint16_t copy_number = 0;  // of the copy in hand, 0 outside the copy loop

// Carries out what the breaks decide (system/breaks.h).
void StopForBreaks(CheckAt at) {
  const BreakStop due = BreakStopDue(BreaksSoFar(), at);
  if (due == BreakStop::kAtOnce) InterruptedStop();
  if (due == BreakStop::kStop) PlainStop(kStatusBreak);
}

}  // namespace

void WriteCheckedLine(std::string_view text) {
  WriteLine(text);
  StopForBreaks(CheckAt::kLineEnd);
}

void IOCheck(CheckSite site) {
  StopForBreaks(CheckAt::kInCopy);
  if (PendingIOError() != 0) FatalRunTimeError(PendingIOError(), copy_number, site);
}

void SetCopyNumber(std::uint16_t number) { copy_number = number; }

std::uint16_t CopyNumber() { return copy_number; }

}  // namespace klono
