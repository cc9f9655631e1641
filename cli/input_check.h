// The input check: the module must open before any copy is created, and no
// copy may be the module itself.
#pragma once

#include <string>

namespace klono {

// Whether name opens as an existing ordinary file for reading and writing,
// with a mode that lets someone write it. Leaves no file open and no error
// pending; the empty name gives false untouched.
bool InputModuleExists(const std::string& name);

// Puts /dev/null on standard output and standard error where either is the
// ordinary file that name, the module, leads to (a redirection that appends
// to it, `2>>TEST.MDL`), so that nothing the run writes there changes the
// module; false where /dev/null cannot be put there. Before anything else
// is written.
bool KeepStandardOutputsOff(const std::string& name);

// Binds the input module file and looks at the copy names
// (no_copy_name_existed), or ends the run with an alert.
void InputCheck();

}  // namespace klono
