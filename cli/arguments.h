// The argument intake and the record it fills (generator_arguments, in
// copies/run_records.h).
#pragma once

#include "cli/banner.h"
#include "copies/run_records.h"

namespace klono {

// What the command line asks for (Request, cli/banner.h).
Request ReadRequest();

inline constexpr const char* kOffsetAlert = "Illegal offset value. Range 1-4000000000.";
inline constexpr const char* kQuantityAlert = "Illegal quantity value. Range 1-255.";

// Fills generator_arguments from command_line, or ends the program with the
// usage text (wrong count) or an alert (a refused number).
void ArgumentIntake();

}  // namespace klono
