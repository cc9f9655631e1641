// The decision on where a copy is written. A new copy is made with O_EXCL, so
// that whatever has the name when it is created is never opened that way. An
// existing file is opened without O_TRUNC and emptied only once fstat has
// shown what it is: a check by name before the copies can be raced or fooled
// by a stat that fails, this one cannot.
#include "copies/copy_file.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "system/io_error.h"

namespace klono {
namespace {

void RecordFailedCreate() { RecordIOError(ErrorNumberFor(errno, FailedCall::kCreate)); }

// Only one klono at a time writes a copy: an exclusive lock, taken before the
// copy is emptied and held until it is closed. A file system that cannot lock
// at all (ENOLCK, EINVAL) still takes copies; only a lock that another klono
// holds refuses one: "access denied", else 0. A FIFO or a device is not
// locked.
std::uint16_t LockErrorNumber(FileBinding& binding) {
  if (!binding.regular || Lock(binding)) return 0;
  return errno == EWOULDBLOCK ? kErrorAccessDenied : 0;
}

// The copy as a new file, locked and empty; where other names may exist, what
// it is is learnt too (its identity, for the files no copy may empty). False,
// errno set, where it cannot be created; its other failures are recorded.
// Made empty once locked: between its creation and the lock another klono may
// have found the name, locked it, written its own copy and let it go, and
// what that klono wrote past this copy's end would stay.
bool CreateNewCopy(FileBinding& binding, const FileBinding& module, CopyNames names) {
  if (!CreateNewFile(binding, module.permissions)) return false;
  if (const std::uint16_t why = LockErrorNumber(binding); why != 0) {
    RecordIOError(why);
  } else if ((names == CopyNames::kMayExist && !StatOpenFile(binding)) ||
             !EmptyFileIfNotEmpty(binding)) {
    RecordFailedCreate();
  }
  return true;
}

// Whether the existing file open in binding may be written as a copy: 0
// where it may, else why not, as an error number.
std::uint16_t RefusalErrorNumber(FileBinding& binding, std::span<const FileIdentity> keep) {
  if (std::find(keep.begin(), keep.end(), binding.identity) != keep.end() ||
      (binding.permissions & 0222) == 0)
    return kErrorAccessDenied;
  return LockErrorNumber(binding);
}

// FUSE file systems (sshfs, fusefat and others) may give every name an
// inode number of its own, so that two names of one file look like two
// files, and what they cache of a file (its size, its bytes) may be stale:
// there an existing ordinary file is never emptied or written through. Its
// name is removed and the copy made as a new file; the file it named, under
// any other name, keeps its bytes.
void ReplaceByNewFile(FileBinding& binding, const FileBinding& module, CopyNames names) {
  if (!CloseAndRemoveName(binding)) return RecordFailedCreate();
  if (CreateNewCopy(binding, module, names)) return;
  if (errno == EEXIST) return RecordIOError(kErrorAccessDenied);  // made again since
  RecordFailedCreate();
}

}  // namespace

void OpenCopy(FileBinding& binding, const FileBinding& module, std::span<const FileIdentity> keep,
              CopyNames names) {
  if (CreateNewCopy(binding, module, names)) return;
  if (errno != EEXIST) return RecordFailedCreate();
  if (names == CopyNames::kNoneExisted) return RecordIOError(kErrorAccessDenied);  // taken since
  if (!OpenForWriting(binding)) return RecordFailedCreate();
  if (const std::uint16_t why = RefusalErrorNumber(binding, keep); why != 0)
    return RecordIOError(why);
  if (!binding.regular) return;  // a FIFO or a device takes the copy as it is
  const std::optional<bool> fuse = OnFuse(binding);
  if (!fuse) return RecordFailedCreate();
  if (*fuse) return ReplaceByNewFile(binding, module, names);
  // Emptied whatever its size said: a size can be stale.
  if (!EmptyFile(binding)) RecordFailedCreate();
}

}  // namespace klono
