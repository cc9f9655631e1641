// What a run is asked to make: the record the argument intake fills and the
// copy generation reads.
#pragma once

#include <cstdint>
#include <string>

namespace klono {

// The validated arguments: written once by the intake, read by the later stages.
struct GeneratorArguments {
  std::string input_module_name;  // the first argument, whole
  std::int32_t offset_step = 0;   // 1 to 2147483647
  std::uint8_t copy_count = 0;    // 1 to 255
};

extern GeneratorArguments generator_arguments;

}  // namespace klono
