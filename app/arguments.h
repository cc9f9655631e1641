// The argument intake and the record it fills (module/generator_arguments.h).
#pragma once

#include <string>
#include <vector>

#include "module/generator_arguments.h"

namespace klono {

// The arguments after the program's name, exactly as the system delivered them.
extern std::vector<std::string> command_line;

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
