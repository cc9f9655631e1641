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
      return operation == FileOperation::kOpen ? 2 : 3;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return 5;
    case EBADF:
      return 6;
    case ENOSPC:
    case EDQUOT:
      // A create that finds no room has met a full directory; afterwards it
      // is the disk that is full.
      if (operation == FileOperation::kCreate) return 5;
      return Writes(operation) ? kErrorShortWrite : 162;
    case EFBIG:
      return Writes(operation) ? kErrorShortWrite : 162;
    case EROFS:
      return 150;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return 152;
    case EIO:
      return Writes(operation) ? 160 : 161;
    default:
      return 162;
  }
}

void RecordIOError(std::uint16_t number) { pending_io_error = number; }

void BreakCheck() {
  if (SystemBreakRequested()) PlainStop(kStatusBreak);
}

void IOCheck(CheckSite site) {
  BreakCheck();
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
