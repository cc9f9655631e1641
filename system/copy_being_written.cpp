// The copy being written, for the stops. A cut to the size a file already has
// is enough to free what is reserved past its end: ext4 and tmpfs free those
// blocks on any truncation. The state is two lock-free atomics, so that a
// signal handler may read it at any moment.
#include "system/copy_being_written.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "formats/record.h"
#include "system/retry.h"

namespace klono {
namespace {

std::atomic<int> copy_fd{-1};
std::atomic<std::uint64_t> room_end{0};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

}  // namespace

void NoteCopyBeingWritten(int fd, std::uint64_t reserved_end) {
  room_end.store(reserved_end);
  copy_fd.store(fd);
}

void ForgetCopyBeingWritten() { copy_fd.store(-1); }

void CutCopyBeingWritten() {
  // Read, not taken: a signal that ends the program in the middle of a cut
  // cuts again, and two cuts to the same whole records are one.
  const int fd = copy_fd.load();
  if (fd < 0) return;
  const int saved_errno = errno;
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    const auto size = static_cast<std::uint64_t>(status.st_size);
    const std::uint64_t whole = size / kRecordSize * kRecordSize;
    // If the cut fails the copy stays as it is: the stop has nothing better
    // to do with it.
    if (whole != size || size < room_end.load())
      (void)Uninterrupted([&] { return ftruncate(fd, static_cast<off_t>(whole)); });
  }
  errno = saved_errno;
}

}  // namespace klono
