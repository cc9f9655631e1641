// The pending I/O error and its check. The errno mapping follows meaning, not
// value: raw errno numbers would collide with the program's own numbers.
#include "fatal/io_error.h"

#include <cerrno>

#include "fatal/breaks.h"
#include "fatal/stop.h"

namespace klono {
namespace {

std::uint16_t pending_io_error = 0;
std::uint16_t copy_number = 0;  // of the copy in hand, 0 outside the copy loop

bool Writes(FileOperation operation) {
  return operation == FileOperation::kCreate || operation == FileOperation::kWrite ||
         operation == FileOperation::kClose;
}

}  // namespace

std::uint16_t ErrorNumberFor(int err, FileOperation operation) {
  switch (err) {
    case ENOENT:
      return operation == FileOperation::kOpen ? kErrorFileNotFound : kErrorPathNotFound;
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
      if (operation == FileOperation::kCreate) return kErrorAccessDenied;
      return Writes(operation) ? kErrorShortWrite : kErrorGeneralFailure;
    case EFBIG:
      return Writes(operation) ? kErrorShortWrite : kErrorGeneralFailure;
    case EROFS:
      return kErrorWriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kErrorDriveNotReady;
    case EIO:
      return Writes(operation) ? kErrorWriteFault : kErrorReadFault;
    default:
      return kErrorGeneralFailure;
  }
}

void RecordIOError(std::uint16_t number) { pending_io_error = number; }

namespace {

// A break that ended a wait, or the system's break request: status 255.
void SystemBreakCheck() {
  if (BreakEndedCall()) InterruptedStop();
  if (SystemBreakRequested()) PlainStop(kStatusBreak);
}

}  // namespace

void BreakCheck() {
  SystemBreakCheck();
  // The key, after a whole line: the stop writes "^C".
  if (BreakKeyPending()) PlainStop(kStatusBreak);
}

void IOCheck(CheckSite site) {
  SystemBreakCheck();
  if (pending_io_error != 0) FatalRunTimeError(pending_io_error, copy_number, site);
}

std::uint16_t ReadAndClearIOError() {
  const std::uint16_t number = pending_io_error;
  pending_io_error = 0;
  return number;
}

void SetCopyNumber(std::uint16_t number) { copy_number = number; }

std::uint16_t CopyNumber() { return copy_number; }

}  // namespace klono
