// Writing a buffer whole. A write that took part of the data is followed by
// one for the rest; only a write that waits can be ended by a break.
#include "system/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace klono {

WriteResult WriteAll(int fd, std::string_view data, WaitEnd wait_end) {
  WriteResult result{0, 0};
  while (result.written < data.size() && result.error == 0) {
    const ssize_t n = UnlessABreakStops(
        [&] { return write(fd, data.data() + result.written, data.size() - result.written); },
        wait_end);
    if (n > 0) {
      // A short write is no wait: an ordinary file takes less when it is
      // full or at its size limit, and the next write says which.
      result.written += static_cast<std::size_t>(n);
    } else if (n == 0) {
      result.error = ENOSPC;
    } else if (errno == EAGAIN && wait_end != WaitEnd::kNoWait) {
      result.error = WaitForRoom(fd, wait_end);
    } else {
      result.error = errno;
    }
  }
  return result;
}

}  // namespace klono
