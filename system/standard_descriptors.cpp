// Closed standard descriptors. open(2) returns the lowest free number, so
// opening /dev/null while 0, 1 or 2 is free fills exactly the closed ones.
#include "system/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace klono {

ClosedDescriptors FillStandardDescriptors() {
  ClosedDescriptors closed;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDIN_FILENO) closed.input = true;
    if (fd == STDOUT_FILENO) closed.output = true;
    // Called before any signal handler is set, so open cannot be interrupted
    // by one; any other number would mean a lower one is still free.
    if (open("/dev/null", O_RDWR | O_NOCTTY) != fd) closed.filled = false;
  }
  return closed;
}

bool PutNullOn(int fd) {
  const int null = open("/dev/null", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (null < 0) return false;
  const bool moved = dup2(null, fd) == fd;
  close(null);
  return moved;
}

}  // namespace klono
