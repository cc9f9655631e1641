// The copy generation: the numbered copies of the input module.
#pragma once

#include <cstddef>

#include "module/file_binding.h"
#include "module/record.h"

namespace klono {

// The program-wide bindings of the input module and of the copy in hand.
extern FileBinding input_module_file;
extern FileBinding copy_file;

// Records moved per read and write: one block of whole records, at most 1 MiB,
// whatever the size of the module.
inline constexpr std::size_t kBlockRecords = (std::size_t{1} << 20) / kRecordSize;

// Writes copies 1 to copy count of the input module, each reported on the
// console, then "Finished". A failure ends the run from within.
void CopyGeneration();

}  // namespace klono
