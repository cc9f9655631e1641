// The ways the program ends: the plain stop with an exit status and the
// fatal run-time error with its message on standard output. Besides them
// only a signal that ends the program (system/breaks.cpp) and the console's
// abort on a fault of its own end the process.
#pragma once

#include <cstdint>
#include <string>

namespace klono {

inline constexpr std::uint8_t kStatusDone = 0;     // complete run, or the usage text as help
inline constexpr std::uint8_t kStatusRefused = 1;  // a refused run: nothing was written
inline constexpr std::uint8_t kStatusBreak = 255;  // break key or the system's break request

// The stop sequence without a message. A SIGINT not yet acted on takes
// every stop over: status 255, no message, "^C" unless a break interrupted
// a call.
[[noreturn]] void PlainStop(std::uint8_t status);

// The stop sequence with the "Runtime error " message; exit status is the
// number modulo 256.
[[noreturn]] void FatalRunTimeError(std::uint16_t number, std::uint16_t segment,
                                    std::uint16_t offset);

// The message of a fatal run-time error, byte for byte, CR LF included.
std::string RunTimeErrorMessage(std::uint16_t number, std::uint16_t segment, std::uint16_t offset);

}  // namespace klono
