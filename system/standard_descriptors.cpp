// Closed standard descriptors. open(2) returns the lowest free number, so
// opening /dev/null while 0, 1 or 2 is free fills exactly the closed ones.
#include "system/standard_descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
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

bool KeepStandardOutputsOff(const char* path) {
  // Called before any signal handler is set: no call here is interrupted.
  // The name is looked up only where an output is an ordinary file.
  struct stat file {};
  bool looked = false;
  for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO; ++fd) {
    struct stat output {};
    if (fstat(fd, &output) != 0 || !S_ISREG(output.st_mode)) continue;
    if (!looked && (stat(path, &file) != 0 || !S_ISREG(file.st_mode))) return true;
    looked = true;
    if (output.st_dev != file.st_dev || output.st_ino != file.st_ino) continue;
    const int null = open("/dev/null", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (null < 0) return false;
    const bool moved = dup2(null, fd) == fd;
    close(null);
    if (!moved) return false;
  }
  return true;
}

}  // namespace klono
