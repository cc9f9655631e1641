// The stop sequence. Its order matters: the copy in hand is cut to whole
// records, the breaks are asked what the stop becomes (system/breaks.h: a
// key not yet acted on takes it over), the console is finished with "^C"
// for that key, then the interrupt handlers and terminal modes are put
// back, and only then is the message written, straight to standard output
// and not through the console.
#include "stops/stop.h"

#include <unistd.h>

#include <cstdio>

#include "screen/console.h"
#include "system/breaks.h"
#include "system/copy_in_hand.h"
#include "system/output_guard.h"
#include "system/write_all.h"

namespace klono {
namespace {

// Which stop this is: an interrupted one writes nothing for the break key,
// not even its "^C".
enum class Kind { kStop, kInterrupted };

[[noreturn]] void StopSequence(std::uint16_t exit_code, const std::string* message,
                               Kind kind = Kind::kStop) {
  CutCopyInHand();
  const StopTerms terms = StopTermsFor(BreaksSoFar());
  if (terms.key) {
    exit_code = kStatusBreak;
    message = nullptr;
  }
  ConsoleFinish(terms.last_writes, terms.key && kind == Kind::kStop);
  RestoreHandlers();
  // A closed or full stdout must not change the status: what does not go
  // out is given up, and so is what could go into a file moved to the
  // module's name since the start.
  if (message != nullptr && KeepOutputOff(STDOUT_FILENO))
    WriteAll(STDOUT_FILENO, *message, WaitEnd::kOnSystemBreak);
  _exit(exit_code & 0xFF);
}

}  // namespace

void PlainStop(std::uint8_t status) { StopSequence(status, nullptr); }

void InterruptedStop() { StopSequence(kStatusBreak, nullptr, Kind::kInterrupted); }

void FatalRunTimeError(std::uint16_t number, std::uint16_t segment, std::uint16_t offset) {
  const std::string message = RunTimeErrorMessage(number, segment, offset);
  StopSequence(number, &message);
}

std::string RunTimeErrorMessage(std::uint16_t number, std::uint16_t segment, std::uint16_t offset) {
  char text[40];
  const int n = std::snprintf(text, sizeof text, "Runtime error %03u at %04X:%04X.\r\n",
                              static_cast<unsigned>(number % 256), static_cast<unsigned>(segment),
                              static_cast<unsigned>(offset));
  return std::string(text, static_cast<std::size_t>(n));
}

}  // namespace klono
