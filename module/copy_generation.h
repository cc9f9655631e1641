// The copy generation: the numbered copies of the input module.
#pragma once

#include <string>

#include "module/file_binding.h"

namespace klono {

// The program-wide bindings of the input module and of the copy in hand.
extern FileBinding input_module_file;
extern FileBinding copy_file;

// The first copy name that already names the input module itself (the same
// name, a hard link or a symbolic link to it), or "" when none that can be
// seen does. A name whose stat fails for another reason than its absence is
// left to the check that every copy gets when it is created.
std::string CopyNameOfTheModule();

// Writes copies 1 to copy count of the input module, each reported on the
// console, then "Finished". A failure ends the run from within.
void CopyGeneration();

}  // namespace klono
