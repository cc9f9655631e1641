// The pending I/O error and the errno mapping. The mapping follows meaning,
// not value: raw errno numbers would collide with the program's own numbers.
#include "system/io_error.h"

#include <cerrno>

namespace klono {
namespace {

std::uint16_t pending_io_error = 0;

bool Writes(FailedCall call) {
  return call == FailedCall::kCreate || call == FailedCall::kWrite || call == FailedCall::kClose;
}

}  // namespace

std::uint16_t ErrorNumberFor(int err, FailedCall call) {
  // A missing file and EIO would name a file that the set-up of signals does
  // not have; a full disk or a size limit is a general failure there already,
  // as for anything that neither creates nor writes. The others map as
  // everywhere.
  if (call == FailedCall::kSignalSetUp && (err == ENOENT || err == EIO))
    return kErrorGeneralFailure;
  // Only the module is opened as an existing file, and an ordinary file
  // opens without these: its name leads to a directory (EISDIR), or to a
  // socket or a device file with no device behind it (ENXIO, ENODEV), none
  // of which holds records, as if it had vanished. A device without its
  // medium (ENOMEDIUM) is a drive not ready.
  if (call == FailedCall::kOpen && (err == EISDIR || err == ENXIO || err == ENODEV))
    return kErrorFileNotFound;
  switch (err) {
    case ENOENT:
      return call == FailedCall::kOpen ? kErrorFileNotFound : kErrorPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOSPC:
    case EDQUOT:
      // A create that finds no room has met a full directory; afterwards it
      // is the disk that is full.
      if (call == FailedCall::kCreate) return kErrorAccessDenied;
      return Writes(call) ? kErrorShortWrite : kErrorGeneralFailure;
    case EFBIG:
      return Writes(call) ? kErrorShortWrite : kErrorGeneralFailure;
    case EROFS:
      return kErrorWriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kErrorDriveNotReady;
    case EIO:
      return Writes(call) ? kErrorWriteFault : kErrorReadFault;
    default:
      return kErrorGeneralFailure;
  }
}

void RecordIOError(std::uint16_t number) { pending_io_error = number; }

std::uint16_t ReadAndClearIOError() {
  const std::uint16_t number = pending_io_error;
  pending_io_error = 0;
  return number;
}

std::uint16_t PendingIOError() { return pending_io_error; }

}  // namespace klono
