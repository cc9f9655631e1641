// The program-wide records of a run, each made whole by one stage and read
// by the later ones: the command line (the driver), the validated
// arguments (the argument intake), the input module's binding (the input
// check binds it; the copy generation opens it for each copy and closes it
// at the end) and what the copy names were (the input check). Everything
// else lives in the file that uses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "system/file_binding.h"

namespace klono {

// The arguments after the program's name, exactly as the system delivered
// them. Made by the driver.
extern std::vector<std::string> command_line;

// The validated arguments. Empty and zero until the argument intake fills
// them.
struct GeneratorArguments {
  std::string input_module_name;  // the first argument, whole
  std::int32_t offset_step = 0;   // 1 to 2147483647
  std::uint8_t copy_count = 0;    // 1 to 255
};
extern GeneratorArguments generator_arguments;

// The input module: bound to its name by the input check.
extern FileBinding input_module_file;

// No copy name existed before anything was written, so that every copy is
// made as a new file. Set by the input check.
extern bool no_copy_name_existed;

}  // namespace klono
