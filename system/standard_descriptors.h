// The three standard descriptors, made safe before anything is opened, and
// the looks that tell whether standard output or standard error may reach
// a file that must not be written; for klono and klono-dump alike.
#pragma once

#include <string>

#include "formats/file_identity.h"

namespace klono {

// Whether standard input and standard output were closed at start (what
// the programs go by; a closed standard error is filled all the same), and
// whether every closed one now holds /dev/null.
struct ClosedDescriptors {
  bool input = false;
  bool output = false;
  bool filled = true;  // false: one of them could not be opened
};

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the run opens can take one of their numbers: a module opened on
// descriptor 0 would be read again as standard input, one on descriptor 1
// or 2 would receive what is written there. What was closed stays known, so
// that nothing read from or written to the stand-in passes for the real one.
ClosedDescriptors FillStandardDescriptors();

// Puts /dev/null on descriptor fd in place of what it holds; false where it
// cannot be opened or put there.
bool PutNullOn(int fd);

// What the open descriptor fd reaches (fstat), and for an ordinary file
// whether it lies on FUSE (fstatfs); kUnknown where fstat fails.
FileLook LookAtDescriptor(int fd);

// What name leads to, symbolic links followed (stat): kNothing where no file
// has the name (ENOENT, ENOTDIR), kUnknown where stat fails otherwise.
FileLook LookAtName(const std::string& name);

}  // namespace klono
