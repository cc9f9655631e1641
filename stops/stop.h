// The ways a run ends: the plain stop with an exit status and the fatal
// run-time error with its message on standard output. Apart from these,
// only a signal that ends the run (system/breaks.cpp re-raises it after
// giving the terminal back) and the console's abort on a fault of its own
// end the process. Every stop finishes the console first; a break key not
// yet acted on takes the stop over, with "^C", status 255 and no message:
// the stop alone asks the breaks for that (system/breaks.h) and sets the
// status.
#pragma once

#include <cstdint>
#include <string>

namespace klono {

inline constexpr std::uint8_t kStatusDone = 0;     // complete run, or the usage text as help
inline constexpr std::uint8_t kStatusRefused = 1;  // a refused run: nothing was written
inline constexpr std::uint8_t kStatusBreak = 255;  // break key or the system's break request

// The stop sequence without a message.
[[noreturn]] void PlainStop(std::uint8_t status);

// The stop sequence with the "Runtime error " message; exit status is the
// number modulo 256.
[[noreturn]] void FatalRunTimeError(std::uint16_t number, std::uint16_t segment,
                                    std::uint16_t offset);

// The message of a fatal run-time error, byte for byte, CR LF included.
std::string RunTimeErrorMessage(std::uint16_t number, std::uint16_t segment, std::uint16_t offset);

}  // namespace klono
