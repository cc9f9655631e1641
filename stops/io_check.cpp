// The I/O check and the break check.
#include "stops/io_check.h"

#include "screen/console.h"
#include "stops/stop.h"
#include "system/breaks.h"
#include "system/io_error.h"

namespace klono {
namespace {

std::uint16_t copy_number = 0;  // of the copy being written, 0 outside the copy loop

// The system's break request and a break that interrupted a call stop the
// program at any check; the key waits for the end of a console line, so
// that the copy being written is finished first.
bool StopsAtOnce(const Breaks& breaks) { return breaks.request || breaks.interrupted; }

}  // namespace

void WriteCheckedLine(std::string_view text) {
  WriteLine(text);
  const Breaks breaks = BreaksSoFar();
  if (breaks.key || StopsAtOnce(breaks)) PlainStop(kStatusBreak);
}

void IOCheck(CheckSite site) {
  if (StopsAtOnce(BreaksSoFar())) PlainStop(kStatusBreak);
  if (PendingIOError() != 0) FatalRunTimeError(PendingIOError(), copy_number, site);
}

void SetCopyNumber(std::uint16_t number) { copy_number = number; }

std::uint16_t CopyNumber() { return copy_number; }

}  // namespace klono
