// File operations over POSIX calls. An interrupted call is made again unless
// a break asks the program to stop (UnlessABreakStops, system/breaks.h): it
// then fails, the break noted for the check after it. Calls on ordinary
// files are not interrupted, and a copy that is a FIFO or a device is
// written without blocking, its waits made in WaitForRoom. A close is never
// made again: Linux releases the descriptor even when close reports EINTR.
#include "system/file_binding.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "system/breaks.h"
#include "system/io_error.h"
#include "system/retry.h"
#include "system/write_all.h"

// Modules and copies past 2 GiB need 64-bit file offsets on every processor;
// the build asks for them (_FILE_OFFSET_BITS), and this keeps a build that
// loses them from compiling.
static_assert(sizeof(off_t) == 8, "file offsets must be 64 bits (_FILE_OFFSET_BITS=64)");

namespace klono {
namespace {

void RecordErrno(FailedCall operation) { RecordIOError(ErrorNumberFor(errno, operation)); }

int OpenName(const std::string& name, int flags, mode_t mode) {
  return UnlessABreakStops([&] { return open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode); });
}

// fstat(2), made again when interrupted.
bool FstatUninterrupted(int fd, struct stat& status) {
  return UnlessABreakStops([&] { return fstat(fd, &status); }) == 0;
}

}  // namespace

bool StatOpenFile(FileBinding& binding) {
  struct stat status {};
  if (!FstatUninterrupted(binding.fd, status)) return false;
  binding.identity = {status.st_dev, status.st_ino};
  binding.regular = S_ISREG(status.st_mode);
  binding.permissions = status.st_mode & 0777;
  // A FIFO or a device reports no size: it holds no records.
  binding.size = binding.regular ? static_cast<std::uint64_t>(status.st_size) : 0;
  return true;
}

void BindName(FileBinding& binding, std::string name) {
  binding = FileBinding{};
  binding.name = std::move(name);
}

void OpenExisting(FileBinding& binding) {
  if (binding.fd >= 0) CloseFile(binding);
  binding.position = 0;
  binding.read_failure = 0;
  binding.fd = OpenName(binding.name, O_RDWR, 0);
  if (binding.fd < 0 || !StatOpenFile(binding)) RecordErrno(FailedCall::kOpen);
}

bool CreateNewFile(FileBinding& binding, mode_t permissions) {
  binding.fd = OpenName(binding.name, O_WRONLY | O_CREAT | O_EXCL, permissions);
  if (binding.fd < 0) return false;
  binding.regular = true;
  binding.size = 0;
  return true;
}

bool OpenForWriting(FileBinding& binding) {
  binding.fd = OpenName(binding.name, O_WRONLY | O_NONBLOCK, 0);
  return binding.fd >= 0 && StatOpenFile(binding);
}

bool Lock(FileBinding& binding) { return flock(binding.fd, LOCK_EX | LOCK_NB) == 0; }

std::optional<bool> OnFuse(const FileBinding& binding) {
  struct statfs file_system {};
  if (UnlessABreakStops([&] { return fstatfs(binding.fd, &file_system); }) != 0)
    return std::nullopt;
  return file_system.f_type == kFuseMagic;
}

bool CloseAndRemoveName(FileBinding& binding) {
  close(binding.fd);  // opened for the checks only: nothing written
  binding.fd = -1;
  return UnlessABreakStops([&] { return unlink(binding.name.c_str()); }) == 0;
}

bool EmptyFile(FileBinding& binding) {
  if (UnlessABreakStops([&] { return ftruncate(binding.fd, 0); }) != 0) return false;
  binding.size = 0;
  return true;
}

bool EmptyFileIfNotEmpty(FileBinding& binding) {
  // Its size asked by a seek to its end, which costs less than fstat; an
  // empty file is not emptied: ext4 writes back at its close a file that
  // was emptied, which nearly doubles the time of a run of small copies.
  const off_t end = lseek(binding.fd, 0, SEEK_END);
  if (end <= 0) return end == 0;
  return lseek(binding.fd, 0, SEEK_SET) == 0 && EmptyFile(binding);
}

void ReserveRoom(FileBinding& binding, std::uint64_t size) {
  // So that the writes find their blocks allocated. A file system that
  // cannot, or a disk too full to, allocates as the writes come, and an
  // interrupted or refused reservation changes nothing that they rely on:
  // its result is left aside on purpose.
  (void)fallocate(binding.fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
}

std::optional<FileIdentity> OrdinaryFileOn(int fd) {
  struct stat status {};
  if (!FstatUninterrupted(fd, status) || !S_ISREG(status.st_mode)) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

std::optional<FileIdentity> FileNamed(const std::string& name) {
  struct stat status {};
  if (UnlessABreakStops([&] { return stat(name.c_str(), &status); }) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

bool NameTaken(const std::string& name) {
  struct stat status {};
  return UnlessABreakStops([&] { return lstat(name.c_str(), &status); }) == 0 ||
         (errno != ENOENT && errno != ENOTDIR);
}

std::uint64_t FileSize(FileBinding& binding) {
  if (!StatOpenFile(binding)) {
    RecordErrno(FailedCall::kSize);
    return 0;
  }
  return binding.size;
}

std::size_t ReadBytes(FileBinding& binding, std::span<unsigned char> buffer) {
  // A read may come back with less than it was asked for anywhere (network
  // and FUSE file systems do): only a read of nothing is the end.
  std::size_t bytes = 0;
  while (binding.read_failure == 0 && bytes < buffer.size()) {
    const ssize_t n = UnlessABreakStops(
        [&] { return read(binding.fd, buffer.data() + bytes, buffer.size() - bytes); });
    if (n == 0) break;
    if (n < 0) {
      binding.read_failure = ErrorNumberFor(errno, FailedCall::kRead);
    } else {
      bytes += static_cast<std::size_t>(n);
    }
  }
  binding.position += bytes;
  return bytes;
}

void RecordReadFailureAtEnd(FileBinding& binding, bool cut_inside_record) {
  const std::uint16_t failure = binding.read_failure;
  binding.read_failure = 0;
  if (failure != 0) {
    RecordIOError(failure);
  } else if (cut_inside_record) {
    RecordIOError(kErrorShortRead);
  }
}

void WriteRecords(FileBinding& binding, std::span<const unsigned char> data,
                  std::size_t record_length) {
  const WriteResult result = WriteAll(
      binding.fd, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
      WaitEnd::kOnAnyBreak);
  binding.position += result.written;
  if (result.error == 0) return;
  std::uint16_t error = ErrorNumberFor(result.error, FailedCall::kWrite);
  const std::uint64_t whole = binding.position / record_length * record_length;
  // Only an ordinary file keeps what was written to be cut back; a FIFO or
  // a device would refuse the cut (EINVAL) in place of the write's error.
  if (binding.regular && whole != binding.position) {
    // Made again whatever a break asks: the cut is what every stop needs.
    const int cut = Uninterrupted([&] { return ftruncate(binding.fd, static_cast<off_t>(whole)); });
    // A copy that cannot be cut back would keep a record in part: that
    // failure is the one to report.
    if (cut == 0) {
      binding.position = whole;
    } else {
      error = ErrorNumberFor(errno, FailedCall::kWrite);
    }
  }
  RecordIOError(error);
}

void CloseFile(FileBinding& binding) {
  if (binding.fd < 0) return;
  const int fd = binding.fd;
  binding.fd = -1;
  if (close(fd) != 0 && errno != EINTR) RecordErrno(FailedCall::kClose);
}

}  // namespace klono
