// The argument intake and the record it fills.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace klono {

// The validated arguments: written once by the intake, read by the later stages.
struct GeneratorArguments {
  std::string input_module_name;  // the first argument, whole
  std::int32_t offset_step = 0;   // 1 to 2147483647
  std::uint8_t copy_count = 0;    // 1 to 255
};

extern GeneratorArguments generator_arguments;

// The arguments after the program's name, exactly as the system delivered them.
extern std::vector<std::string> command_line;

// Longest number text the intake reads; the rest of a longer text is dropped.
inline constexpr std::size_t kNumberTextLimit = 255;

inline constexpr const char* kOffsetAlert = "Illegal offset value. Range 1-4000000000.";
inline constexpr const char* kQuantityAlert = "Illegal quantity value. Range 1-255.";

// Fills generator_arguments from command_line, or ends the run with the usage
// text (wrong count) or an alert (a refused number).
void ArgumentIntake();

}  // namespace klono
