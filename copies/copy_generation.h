// The copy generation: the numbered copies of the input module.
#pragma once

#include <string>

#include "system/file_binding.h"

namespace klono {

// What the copy names were before anything was written.
struct CopySurvey {
  std::string self;        // the first that names the input module itself, "" for none
  bool none_exist = true;  // no copy name existed: every copy is made as a new file
};

// Looks at every copy name: the first that names the input module itself
// (the same name, a hard link or a symbolic link to it), and whether any
// exists at all. A name whose stat fails for another reason than its
// absence counts as existing, and is left to the check that every copy
// gets when it is created.
CopySurvey SurveyCopyNames();

// Writes copies 1 to copy count of the input module, each reported on the
// console, then "Finished", with what survey found of the copy names before
// anything was written. A failure ends the run from within.
void CopyGeneration(const CopySurvey& survey);

}  // namespace klono
