// The three standard descriptors, made safe before anything is opened.
#pragma once

namespace klono {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the run opens can take one of their numbers: the module on
// descriptor 1 would receive the run-time error message, on descriptor 2
// the console's lines. Stops the run (status 1) when that cannot be done.
// Returns whether standard output was one of them.
bool OpenStandardDescriptors();

}  // namespace klono
