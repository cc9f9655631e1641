// Closed standard descriptors. open(2) returns the lowest free number, so
// opening /dev/null while 0, 1 or 2 is free fills exactly the closed ones.
#include "cli/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "stops/stop.h"
#include "system/retry.h"

namespace klono {

bool OpenStandardDescriptors() {
  bool output_closed = false;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = Uninterrupted(Interrupted::kAlwaysAgain,
                                     [] { return open("/dev/null", O_RDWR | O_NOCTTY); });
    // Any other number would mean a lower one is still free: never here.
    if (opened != fd) PlainStop(kStatusRefused);
    if (fd == STDOUT_FILENO) output_closed = true;
  }
  return output_closed;
}

}  // namespace klono
