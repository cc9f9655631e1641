// Reserved room. A cut to the size a file already has is enough: ext4 and
// tmpfs free the blocks reserved past the end on any truncation. The state
// is two lock-free atomics, so that a signal handler may read it at any
// moment.
#include "fatal/reserved_room.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "module/record.h"

namespace klono {
namespace {

std::atomic<int> room_fd{-1};
std::atomic<std::uint64_t> room_end{0};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

}  // namespace

void NoteReservedRoom(int fd, std::uint64_t reserved_end) {
  room_end.store(reserved_end);
  room_fd.store(fd);
}

void GiveBackReservedRoom() {
  const int fd = room_fd.exchange(-1);
  if (fd < 0) return;
  const int saved_errno = errno;
  struct stat status {};
  if (fstat(fd, &status) == 0) {
    const auto size = static_cast<std::uint64_t>(status.st_size);
    const std::uint64_t whole = size / kRecordSize * kRecordSize;
    // At a stop the copy stays as it is if the cut fails: its records are
    // whole (the writes cut back themselves) and only the room is kept.
    if (whole != size || size < room_end.load())
      while (ftruncate(fd, static_cast<off_t>(whole)) != 0 && errno == EINTR) {
      }
  }
  errno = saved_errno;
}

}  // namespace klono
