// File operations over POSIX calls. An interrupted call is made again unless
// a break asks the run to stop (UnlessABreakStops, system/breaks.h): it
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

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "system/breaks.h"
#include "system/outcome.h"
#include "system/retry.h"
#include "system/write_all.h"

// Modules and copies past 2 GiB need 64-bit file offsets on every processor;
// the build asks for them (_FILE_OFFSET_BITS), and this keeps a build that
// loses them from compiling.
static_assert(sizeof(off_t) == 8, "file offsets must be 64 bits (_FILE_OFFSET_BITS=64)");

namespace klono {
namespace {

void RecordErrno(FileOperation operation) { RecordIOError(ErrorNumberFor(errno, operation)); }

int OpenName(const std::string& name, int flags, mode_t mode) {
  return UnlessABreakStops([&] { return open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode); });
}

// fstat(2), made again when interrupted.
bool FstatUninterrupted(int fd, struct stat& status) {
  return UnlessABreakStops([&] { return fstat(fd, &status); }) == 0;
}

// Learns from fstat what the open file is: which file, of what kind, with
// what mode and size. False when fstat fails.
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

// Only one run at a time writes a copy: an exclusive lock, taken before the
// copy is emptied and held until it is closed. A file system that cannot
// lock at all (ENOLCK, EINVAL) still takes copies; only a lock that another
// run holds refuses one: "access denied", else 0.
std::uint16_t LockCopy(FileBinding& binding) {
  if (!binding.regular || flock(binding.fd, LOCK_EX | LOCK_NB) == 0) return 0;
  return errno == EWOULDBLOCK ? kErrorAccessDenied : 0;
}

// FUSE file systems (sshfs, fusefat and others) may give every name an
// inode number of its own, so that two names of one file look like two
// files, and what they cache of a file (its size, its bytes) may be stale;
// elsewhere the inode number tells.
constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;

// Whether the open file lies on FUSE: 0 for no, kOnFuse for yes, else the
// error number of the fstatfs that failed.
constexpr std::uint16_t kOnFuse = 0xFFFF;
std::uint16_t FuseCheck(int fd) {
  struct statfs file_system {};
  if (UnlessABreakStops([&] { return fstatfs(fd, &file_system); }) != 0)
    return ErrorNumberFor(errno, FileOperation::kOpen);
  return file_system.f_type == kFuseMagic ? kOnFuse : 0;
}

// Creates the copy as a new file, with O_EXCL, in the module's permission
// bits: whatever has the name then is never opened that way. Where other
// names may exist, what this one is joins the files to keep.
void CreateNew(FileBinding& binding, const FileBinding& module, CopyNames names) {
  binding.fd = OpenName(binding.name, O_WRONLY | O_CREAT | O_EXCL, module.permissions);
  if (binding.fd < 0) return;
  binding.regular = true;
  binding.size = 0;
  if (names == CopyNames::kMayExist && !StatOpenFile(binding))
    return RecordErrno(FileOperation::kCreate);
  if (const std::uint16_t why = LockCopy(binding); why != 0) RecordIOError(why);
}

// On FUSE an existing ordinary file is never emptied or written through,
// whatever its size or bytes say through the cache: it may be the module,
// an earlier copy or the file behind a standard descriptor under a name
// whose inode number cannot tell. Its name is removed and the copy made as
// a new file; the file it named, under any other name, keeps its bytes.
// The descriptor is closed first, so that FUSE removes the name rather than
// hiding it while it is open.
void ReplaceOnFuse(FileBinding& binding, const FileBinding& module, CopyNames names) {
  close(binding.fd);  // opened for the checks only: nothing written
  binding.fd = -1;
  if (UnlessABreakStops([&] { return unlink(binding.name.c_str()); }) != 0)
    return RecordErrno(FileOperation::kCreate);
  CreateNew(binding, module, names);
  if (binding.fd < 0)
    RecordIOError(errno == EEXIST ? kErrorAccessDenied
                                  : ErrorNumberFor(errno, FileOperation::kCreate));
}

}  // namespace

void BindName(FileBinding& binding, std::string name) {
  binding = FileBinding{};
  binding.name = std::move(name);
}

void OpenExisting(FileBinding& binding) {
  if (binding.fd >= 0) CloseFile(binding);
  if (binding.name.empty()) return;
  binding.position = 0;
  binding.read_failure = 0;
  binding.fd = OpenName(binding.name, O_RDWR, 0);
  if (binding.fd < 0 || !StatOpenFile(binding)) RecordErrno(FileOperation::kOpen);
}

// The one decision on whether the existing file open in binding may be
// emptied as a copy: 0 where it may, else why not, as an error number. It
// is one of the files to keep, its mode lets nobody write it (read-only
// for root too, who could write it all the same), or another run holds its
// lock (the lock is taken here for the copy, and held until it is closed).
// A FIFO or a device is never emptied, and may take a copy.
std::uint16_t WhyNotToEmpty(FileBinding& binding, std::span<const FileIdentity> keep) {
  if (std::find(keep.begin(), keep.end(), binding.identity) != keep.end() ||
      (binding.permissions & 0222) == 0)
    return kErrorAccessDenied;
  if (!binding.regular) return 0;
  return LockCopy(binding);
}

// A new copy is made with O_EXCL. An existing file is opened without
// O_TRUNC and emptied only once fstat has shown what it is (WhyNotToEmpty):
// a check by name before the run can be raced or fooled by a stat that
// fails, this one cannot. O_NONBLOCK keeps the open from waiting for the
// reader of a FIFO (ENXIO instead); a symbolic link that leads nowhere is
// not followed into a new file (ENOENT).
void CreateFile(FileBinding& binding, const FileBinding& module, std::span<const FileIdentity> keep,
                CopyNames names) {
  CreateNew(binding, module, names);
  if (binding.fd >= 0) return;
  if (errno != EEXIST) return RecordErrno(FileOperation::kCreate);
  if (names == CopyNames::kNoneExisted) return RecordIOError(kErrorAccessDenied);  // taken since
  binding.fd = OpenName(binding.name, O_WRONLY | O_NONBLOCK, 0);
  if (binding.fd < 0 || !StatOpenFile(binding)) return RecordErrno(FileOperation::kCreate);
  if (const std::uint16_t why = WhyNotToEmpty(binding, keep); why != 0) return RecordIOError(why);
  // A FIFO or a device stays non-blocking: where it takes no more, the write
  // waits in WaitForRoom, which a break ends.
  if (!binding.regular) return;
  const std::uint16_t fuse = FuseCheck(binding.fd);
  if (fuse == kOnFuse) return ReplaceOnFuse(binding, module, names);
  if (fuse != 0) return RecordIOError(fuse);
  // Emptied whatever its size said: a size can be stale.
  if (UnlessABreakStops([&] { return ftruncate(binding.fd, 0); }) != 0)
    return RecordErrno(FileOperation::kCreate);
  binding.size = 0;
}

void ReserveRoom(FileBinding& binding, std::uint64_t size) {
  // An interrupted or refused reservation changes nothing that the writes
  // rely on; its result is left aside on purpose.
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
    RecordErrno(FileOperation::kSize);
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
      binding.read_failure = ErrorNumberFor(errno, FileOperation::kRead);
    } else {
      bytes += static_cast<std::size_t>(n);
    }
  }
  binding.position += bytes;
  return bytes;
}

void ReadPastLastRecord(FileBinding& binding, bool cut_inside_record) {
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
  std::uint16_t error = ErrorNumberFor(result.error, FileOperation::kWrite);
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
      error = ErrorNumberFor(errno, FileOperation::kWrite);
    }
  }
  if (result.stopped) NoteBreakEndedCall();
  RecordIOError(error);
}

void CloseFile(FileBinding& binding) {
  if (binding.fd < 0) {
    RecordIOError(kErrorNotOpen);
    return;
  }
  const int fd = binding.fd;
  binding.fd = -1;
  if (close(fd) != 0 && errno != EINTR) RecordErrno(FileOperation::kClose);
}

}  // namespace klono
