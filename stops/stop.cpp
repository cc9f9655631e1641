// The stop sequence. Its order matters: the copy being written is cut to
// whole records, the console is finished, then the handlers and the
// terminal's modes are put back, and only then is the message written,
// straight to standard output and not through the console.
#include "stops/stop.h"

#include <unistd.h>

#include <cstdio>

#include "screen/console.h"
#include "system/breaks.h"
#include "system/copy_being_written.h"
#include "system/output_guard.h"
#include "system/write_all.h"

namespace klono {
namespace {

[[noreturn]] void StopSequence(std::uint16_t exit_code, const std::string* message) {
  CutCopyBeingWritten();
  const Breaks breaks = BreaksSoFar();
  // A SIGINT not yet acted on takes the stop over: status 255 and no
  // message, and its "^C" unless a break interrupted a call, which stops
  // the program at once. After the system's break request nothing more waits
  // for the screen.
  if (breaks.key) {
    exit_code = kStatusBreak;
    message = nullptr;
  }
  ConsoleFinish(breaks.request ? WaitEnd::kNoWait : WaitEnd::kOnSystemBreak,
                breaks.key && !breaks.interrupted);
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
