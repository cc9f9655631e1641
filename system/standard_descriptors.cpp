// Closed standard descriptors, and the looks at what the open ones reach.
// open(2) returns the lowest free number, so opening /dev/null while 0, 1
// or 2 is free fills exactly the closed ones. The looks are made again when
// interrupted: one that gave up at a signal would be a look that failed.
#include "system/standard_descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "system/retry.h"

namespace klono {
namespace {

FileLook Found(const struct stat& status) {
  FileLook look;
  look.found = FileLook::Found::kFile;
  look.ordinary = S_ISREG(status.st_mode);
  look.identity = {status.st_dev, status.st_ino};
  return look;
}

}  // namespace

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

FileLook LookAtDescriptor(int fd) {
  struct stat status {};
  if (Uninterrupted([&] { return fstat(fd, &status); }) != 0) return {};
  FileLook look = Found(status);
  if (!look.ordinary) return look;
  struct statfs file_system {};
  look.on_fuse = Uninterrupted([&] { return fstatfs(fd, &file_system); }) != 0 ||
                 file_system.f_type == kFuseMagic;
  return look;
}

FileLook LookAtName(const std::string& name) {
  struct stat status {};
  if (Uninterrupted([&] { return stat(name.c_str(), &status); }) == 0) return Found(status);
  FileLook look;
  if (errno == ENOENT || errno == ENOTDIR) look.found = FileLook::Found::kNothing;
  return look;
}

}  // namespace klono
