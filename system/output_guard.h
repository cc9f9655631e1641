// Keeps standard output and standard error off the module: where either may
// be the file the module's name leads to, /dev/null takes its place, at the
// start and again before each write to one that is an ordinary file, so
// that a file moved to the module's name during the run gets no more lines.
#pragma once

#include <string>

namespace klono {

// Puts /dev/null on standard output and standard error where either may be
// what name, the module, leads to (Reaches, formats/file_identity.h: the
// same file, a file on its FUSE file system, or a look that failed), and
// remembers name for KeepOutputOff; false where /dev/null cannot be put
// there. Before anything else is written.
bool KeepOutputsOff(const std::string& name);

// Before a write to fd: where fd is standard output or standard error and
// was an ordinary file kept at the start, looks at the module's name again
// and puts /dev/null on fd where fd may now be the module. False where
// /dev/null cannot be put there: the write is then not to be made.
bool KeepOutputOff(int fd);

}  // namespace klono
