// The input check: the module must open before any copy is created, and no
// copy may be the module itself.
#pragma once

#include <string>

namespace klono {

// Whether name opens as an existing ordinary file for reading and writing,
// with a mode that lets someone write it. Leaves no file open and no error
// pending; the empty name gives false untouched.
bool InputModuleExists(const std::string& name);

// Binds the input module file and looks at the copy names
// (no_copy_name_existed), or ends the run with an alert.
void InputCheck();

}  // namespace klono
