// Where a copy is written: a new file, or an existing one that may be
// emptied, replaced or written into, as the decision here finds it.
#pragma once

#include <span>

#include "system/file_binding.h"

namespace klono {

// Whether a copy's name may be taken: where no copy name existed when the
// run looked, each copy is made as a new file, and a name taken since is
// refused without being opened.
enum class CopyNames { kMayExist, kNoneExisted };

// Opens the copy bound to binding for writing, empty: a new ordinary file
// with the permission bits of module, the open input module (less the
// umask), or the existing file of that name emptied, which keeps its own
// mode and owner. An existing file is left as it is and refused with
// "access denied" when it is one of the files in keep, when its mode lets
// nobody write it, when another run holds its lock, or, for
// CopyNames::kNoneExisted, whatever it is. A FIFO or a device is written
// into as it is. On FUSE an existing ordinary file is replaced by a new one.
// A call that fails refuses the copy with its own error. An ordinary file
// stays locked until it is closed.
// REQUIRES: binding is freshly bound (closed, at position 0).
void OpenCopy(FileBinding& binding, const FileBinding& module, std::span<const FileIdentity> keep,
              CopyNames names);

}  // namespace klono
