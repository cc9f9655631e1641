// Writing a buffer whole. A write that took part of the data is followed by
// one for the rest; only a write that waits can be ended by a break.
#include "system/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace klono {

WriteResult WriteAll(int fd, std::string_view data, WaitEnd wait_end) {
  WriteResult result{0, 0, false};
  while (result.written < data.size()) {
    const ssize_t n = write(fd, data.data() + result.written, data.size() - result.written);
    if (n > 0) {
      // A short write is no wait: an ordinary file takes less when it is
      // full or at its size limit, and the next write says which.
      result.written += static_cast<std::size_t>(n);
    } else if (n == 0) {
      result.error = ENOSPC;
    } else if (errno == EINTR) {
      if (BreakEndsWait(wait_end)) result.stopped = true;
    } else if (errno == EAGAIN && wait_end != WaitEnd::kNoWait) {
      const int waited = WaitForRoom(fd, wait_end);
      if (waited == EINTR) {
        result.stopped = true;
      } else {
        result.error = waited;
      }
    } else {
      result.error = errno;
    }
    if (result.error != 0) return result;
    if (result.stopped) {
      result.error = EINTR;
      return result;
    }
  }
  return result;
}

}  // namespace klono
