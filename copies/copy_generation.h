// The copy generation: the numbered copies of the input module.
#pragma once

namespace klono {

// Writes copies 1 to copy count of the input module, each reported on the
// console, then "Finished", with what the survey found of the copy names
// before anything was written (copies/run_records.h). A failure ends the
// program from within.
void CopyGeneration();

}  // namespace klono
