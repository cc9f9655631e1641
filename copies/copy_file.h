// Where a copy is written: a new file, or an existing one that may be
// emptied, replaced or written into, as the decision here finds it.
#pragma once

#include <span>

#include "system/file_binding.h"

namespace klono {

// Whether a copy's name may be taken: where no copy name existed when the
// program looked, each copy is made as a new file, and a name taken since is
// refused without being opened.
enum class CopyNames { kMayExist, kNoneExisted };

// Opens the copy for writing, empty and locked: a new file with module's
// permission bits (less the umask), the existing file emptied (its mode and
// owner kept; on FUSE replaced by a new one), or a FIFO or a device as it is.
// Refused with "access denied", and left alone, where the existing file is
// one in keep, writable by nobody, locked by another klono, or there at all
// for kNoneExisted; a call that fails refuses it with its own error.
// REQUIRES: binding is freshly bound (closed, at position 0).
void OpenCopy(FileBinding& binding, const FileBinding& module, std::span<const FileIdentity> keep,
              CopyNames names);

}  // namespace klono
