// Fixed texts of the front end and the stops that show them.
#include "app/banner.h"

#include "app/console.h"
#include "fatal/io_error.h"
#include "fatal/stop.h"
#include "version.h"

namespace klono {
namespace {

// Each entry is written by its own WriteLine, which adds the line end; a "\n" inside an entry
// would show as "?".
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

void Line(std::string_view text) {
  WriteLine(text);
  IOCheck(kSiteConsoleLine);
}

}  // namespace

std::string IdentificationLine() {
  // The first operand must be a std::string, since two string literals cannot be joined with +.
  return std::string("KLONO ") + KLONO_VERSION + " (2026) by the KLONO developers";
}

void WriteBanner() {
  Line("");
  Line(IdentificationLine());
  Line("");
}

// A break key press stops the run inside WriteLine with kStatusBreak, so status applies only once
// the last line is written.
void ExitWithUsage(std::uint8_t status) {
  for (const char* line : kUsage) Line(line);
  PlainStop(status);
}

void ExitWithAlert(std::string_view message) {
  // The setters only record the colours; WriteLine sends them with the text that follows.
  SetBackground(kRed);
  SetForeground(kWhite);
  Line(message);
  // Without this reset the usage text would also appear white on red.
  SetBackground(kBlack);
  SetForeground(kLightGrey);
  ExitWithUsage(kStatusRefused);
}

}  // namespace klono
