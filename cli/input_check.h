// The input check: the module must open before any copy is created, and no
// copy may be the module itself.
#pragma once

namespace klono {

// Binds the input module file and looks at the copy names
// (no_copy_name_existed), or ends the program with an alert.
void InputCheck();

}  // namespace klono
