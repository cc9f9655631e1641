// The banner, the usage text and the two stops of the command-line front end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace klono {

// What the command line asks for: "--help" or "-h" as the only argument the
// usage text, "--version" alone the version; anything else a run, whose
// arguments the intake checks.
enum class Request { kHelp, kVersion, kRun };

// Writes the banner: an empty line, the identification line and an empty line.
void WriteBanner();

// For kHelp writes the usage text on standard output, for kVersion
// "klono VERSION", and stops with status 0, or with 1 and "klono: write
// error: ..." on standard error when the text does not go out (a closed
// standard output takes nothing: EBADF, as cat has it).
// REQUIRES: request is not kRun.
[[noreturn]] void AnswerRequest(Request request, bool output_closed);

// Writes the usage text and stops with status.
[[noreturn]] void ExitWithUsage(std::uint8_t status);

// Writes message as one line in the alert attribute, goes back to the normal
// attribute, then the usage text; a refused run.
[[noreturn]] void ExitWithAlert(std::string_view message);

}  // namespace klono
