// The program-wide records of a run (copies/run_records.h).
#include "copies/run_records.h"

namespace klono {

std::vector<std::string> command_line;
GeneratorArguments generator_arguments;
FileBinding input_module_file;
bool no_copy_name_existed = true;

}  // namespace klono
