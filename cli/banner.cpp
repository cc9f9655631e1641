// Fixed texts of the front end and the stops that show them.
#include "cli/banner.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "screen/console.h"
#include "stops/io_check.h"
#include "stops/stop.h"
#include "system/write_all.h"
#include "version.h"

namespace klono {
namespace {

constexpr const char* kUsage[] = {
    "",
    "This program is used to generate QORV modules from an existing module",
    "Usage:",
    "    KLONO filename offset quantity",
    "",
    "Where:",
    "filename = name of input QORV module file to be used as",
    "    a base for generating more QORV modules.  The filename",
    "    should end in .MDL",
    "offset = value to add to each offset in the input module",
    "    when generating more modules. Range 1-4000000000  :-)",
    "quantity = number of new modules to generate. Range 1-255.",
    "",
    "All parameters are required.",
};

}  // namespace

void WriteBanner() {
  WriteCheckedLine("");
  WriteCheckedLine("KLONO " KLONO_VERSION " (" KLONO_YEAR ") by the KLONO developers");
  WriteCheckedLine("");
}

void AnswerRequest(Request request, bool output_closed) {
  std::string answer;
  if (request == Request::kHelp) {
    for (const char* line : kUsage) answer += std::string(line) + "\n";
  } else {
    answer = std::string("klono ") + KLONO_VERSION + "\n";
  }
  // Descriptor 1 is /dev/null by now when it was closed at start; writing
  // there would report an answer that nobody could receive.
  const int error =
      output_closed ? EBADF : WriteAll(STDOUT_FILENO, answer, WaitEnd::kOnSystemBreak).error;
  if (error == 0) PlainStop(kStatusDone);
  // An answer that did not go out is no answer: a script that asked for it
  // learns so from the status, as from any tool whose output fails.
  const std::string complaint = std::string("klono: write error: ") + std::strerror(error) + "\n";
  WriteAll(STDERR_FILENO, complaint, WaitEnd::kOnSystemBreak);
  PlainStop(kStatusRefused);
}

void ExitWithUsage(std::uint8_t status) {
  for (const char* line : kUsage) WriteCheckedLine(line);
  PlainStop(status);
}

void ExitWithAlert(std::string_view message) {
  SetBackground(kRed);
  SetForeground(kWhite);
  WriteCheckedLine(message);
  SetBackground(kBlack);
  SetForeground(kLightGrey);
  ExitWithUsage(kStatusRefused);
}

}  // namespace klono
