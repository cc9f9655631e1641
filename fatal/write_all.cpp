// Writing a buffer whole. A signal can cut a write short rather than make it
// fail (a pipe or a terminal takes part of the data, then the call returns),
// so the break handling is asked after a short write as well as after EINTR.
#include "fatal/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace klono {

WriteResult WriteAll(int fd, std::string_view data, Caller caller, bool wait) {
  WriteResult result{0, 0, false};
  while (result.written < data.size()) {
    const ssize_t n = write(fd, data.data() + result.written, data.size() - result.written);
    if (n > 0) {
      result.written += static_cast<std::size_t>(n);
      if (result.written < data.size() && InterruptionStops(caller)) result.broken = true;
    } else if (n == 0) {
      result.error = ENOSPC;
    } else if (errno == EINTR) {
      if (InterruptionStops(caller)) result.broken = true;
    } else if (errno == EAGAIN && wait) {
      struct pollfd room {
        fd, POLLOUT, 0
      };
      if (poll(&room, 1, -1) < 0 && errno == EINTR && InterruptionStops(caller))
        result.broken = true;
    } else {
      result.error = errno;
    }
    if (result.error != 0) return result;
    if (result.broken) {
      result.error = EINTR;
      return result;
    }
  }
  return result;
}

}  // namespace klono
