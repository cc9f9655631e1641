// The argument intake and the record it fills (generator_arguments, in
// copies/run_records.h).
#pragma once

#include "copies/run_records.h"

namespace klono {

// What the command line asks for: "--help" or "-h" as the only argument the
// usage text, "--version" alone the version; anything else a run, whose
// arguments the intake checks.
enum class Request { kHelp, kVersion, kRun };
Request ReadRequest();

inline constexpr const char* kOffsetAlert = "Illegal offset value. Range 1-4000000000.";
inline constexpr const char* kQuantityAlert = "Illegal quantity value. Range 1-255.";

// Fills generator_arguments from command_line, or ends the run with the usage
// text (wrong count) or an alert (a refused number).
void ArgumentIntake();

}  // namespace klono
