// The copy generation: the numbered copies of the input module.
#pragma once

#include <string>

#include "module/file_binding.h"

namespace klono {

// The program-wide bindings of the input module and of the copy in hand.
extern FileBinding input_module_file;
extern FileBinding copy_file;

// Looks at every copy name before anything is written. Returns the first
// that already names the input module itself (the same name, a hard link or
// a symbolic link to it), or "" when none that can be seen does; a name
// whose stat fails for another reason than its absence is left to the check
// that every copy gets when it is created. Notes whether any copy name
// exists at all: when none does, every copy is made as a new file.
std::string SurveyCopyNames();

// Writes copies 1 to copy count of the input module, each reported on the
// console, then "Finished". A failure ends the run from within.
void CopyGeneration();

}  // namespace klono
