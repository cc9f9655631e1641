// File operations over POSIX calls. An interrupted call is made again unless
// a break asks the run to stop (system/retry.h): it then fails, the break
// noted for the check after it. Calls on ordinary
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
  return Uninterrupted(Interrupted::kUnlessABreakStops,
                       [&] { return open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode); });
}

// fstat(2), made again when interrupted.
bool FstatUninterrupted(int fd, struct stat& status) {
  return Uninterrupted(Interrupted::kUnlessABreakStops, [&] { return fstat(fd, &status); }) == 0;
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

// read(2), or pread(2) from position when it is not negative, until buffer
// is full, a read gives nothing or a read fails. A read may come back with
// less than it was asked for anywhere (network and FUSE file systems do);
// only a read of nothing is the end.
struct ReadResult {
  std::size_t bytes;    // bytes read into the buffer
  std::uint16_t error;  // error number of the read that failed, 0 for none
};

ReadResult ReadUntilFull(int fd, std::span<unsigned char> buffer, off_t position) {
  ReadResult result{0, 0};
  while (result.bytes < buffer.size()) {
    unsigned char* to = buffer.data() + result.bytes;
    const std::size_t want = buffer.size() - result.bytes;
    const off_t at = position + static_cast<off_t>(result.bytes);
    const ssize_t n = Uninterrupted(Interrupted::kUnlessABreakStops, [&] {
      return position < 0 ? read(fd, to, want) : pread(fd, to, want, at);
    });
    if (n > 0) {
      result.bytes += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;  // the end of the file
    } else {
      result.error = ErrorNumberFor(errno, FileOperation::kRead);
      break;
    }
  }
  return result;
}

// ReadUntilFull on the binding's file, its failure held in the binding for
// ReadPastLastRecord; nothing is read while one is held.
std::size_t ReadHoldingFailure(FileBinding& binding, std::span<unsigned char> buffer,
                               off_t position) {
  if (binding.read_failure != 0 || buffer.empty()) return 0;
  const ReadResult result = ReadUntilFull(binding.fd, buffer, position);
  binding.read_failure = result.error;
  return result.bytes;
}

// FUSE file systems (sshfs, fusefat and others) may give every name an
// inode number of its own, so that two names of one file look like two
// files; elsewhere the inode number tells, and a duplicate of the module is
// a file like any other.
constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;

// Why the existing ordinary file copy may not be emptied for want of a
// trustworthy inode number: 0 when it may (off FUSE, or its bytes are seen
// to differ from the module's), "access denied" when it may be the module
// under another name, else the error number of the call that failed. On
// FUSE the bytes alone tell: a copy that reads as the module, as the start
// of it (empty included), or that the module starts, is refused; the sizes
// the two names report decide nothing, since either may be stale (sshfs
// keeps each name's attributes for a while). An empty module has nothing to
// lose. A copy of an earlier run differs in its first offset, so the
// comparison of such a copy ends in its first, small block.
std::uint16_t WhyNotEmptiedOnFuse(const FileBinding& copy, const FileBinding& module) {
  struct statfs file_system {};
  if (Uninterrupted(Interrupted::kUnlessABreakStops,
                    [&] { return fstatfs(copy.fd, &file_system); }) != 0)
    return ErrorNumberFor(errno, FileOperation::kOpen);
  if (file_system.f_type != kFuseMagic) return 0;
  // The copy was opened for writing only: read through an opening of its
  // own, which must reach the same file.
  FileBinding reading;
  reading.fd = OpenName(copy.name, O_RDONLY | O_NONBLOCK, 0);
  if (reading.fd < 0) return ErrorNumberFor(errno, FileOperation::kOpen);
  std::uint16_t why = 0;
  if (!StatOpenFile(reading)) {
    why = ErrorNumberFor(errno, FileOperation::kOpen);
  } else if (reading.identity != copy.identity) {
    why = kErrorAccessDenied;  // the name was taken by another file in between
  }
  static std::array<unsigned char, 16384> ours;
  static std::array<unsigned char, 16384> theirs;
  std::size_t block = 512;
  bool decided = why != 0;
  for (std::uint64_t at = 0; !decided; at += block, block = ours.size()) {
    const ReadResult a =
        ReadUntilFull(module.fd, std::span(ours).first(block), static_cast<off_t>(at));
    const ReadResult b =
        ReadUntilFull(reading.fd, std::span(theirs).first(block), static_cast<off_t>(at));
    decided = true;
    if (a.error != 0 || b.error != 0) {
      why = a.error != 0 ? a.error : b.error;
    } else if ((a.bytes == 0 && at == 0) ||
               std::memcmp(ours.data(), theirs.data(), std::min(a.bytes, b.bytes)) != 0) {
      why = 0;  // an empty module, or other bytes: a file to write over
    } else if (a.bytes != b.bytes || a.bytes < block) {
      why = kErrorAccessDenied;  // one ends where the other agrees with it so far
    } else {
      decided = false;
    }
  }
  close(reading.fd);  // read only: nothing to report
  return why;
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
// for root too, who could write it all the same), another run holds its
// lock (the lock is taken here for the copy, and held until it is closed),
// or on FUSE its bytes are not seen to differ from the module's. A FIFO or
// a device is never emptied, and may take a copy.
std::uint16_t WhyNotToEmpty(FileBinding& binding, const FileBinding& module,
                            std::span<const FileIdentity> keep) {
  if (std::find(keep.begin(), keep.end(), binding.identity) != keep.end() ||
      (binding.permissions & 0222) == 0)
    return kErrorAccessDenied;
  if (!binding.regular) return 0;
  if (const std::uint16_t why = LockCopy(binding); why != 0) return why;
  return WhyNotEmptiedOnFuse(binding, module);
}

// A new copy is made with O_EXCL, so that whatever has the name when it is
// created is never opened that way. An existing file is opened without
// O_TRUNC and emptied only once fstat has shown what it is (WhyNotToEmpty):
// a check by name before the run can be raced or fooled by a stat that
// fails, this one cannot. O_NONBLOCK keeps the open from waiting for the
// reader of a FIFO (ENXIO instead); a symbolic link that leads nowhere is
// not followed into a new file (ENOENT).
void CreateFile(FileBinding& binding, const FileBinding& module, std::span<const FileIdentity> keep,
                CopyNames names) {
  binding.fd = OpenName(binding.name, O_WRONLY | O_CREAT | O_EXCL, module.permissions);
  if (binding.fd >= 0) {
    binding.regular = true;
    binding.size = 0;
    // Where other names may exist, what this one is joins the files to keep.
    if (names == CopyNames::kMayExist && !StatOpenFile(binding))
      return RecordErrno(FileOperation::kCreate);
    if (const std::uint16_t why = LockCopy(binding); why != 0) RecordIOError(why);
    return;
  }
  if (errno != EEXIST) return RecordErrno(FileOperation::kCreate);
  if (names == CopyNames::kNoneExisted) return RecordIOError(kErrorAccessDenied);  // taken since
  binding.fd = OpenName(binding.name, O_WRONLY | O_NONBLOCK, 0);
  if (binding.fd < 0 || !StatOpenFile(binding)) return RecordErrno(FileOperation::kCreate);
  if (const std::uint16_t why = WhyNotToEmpty(binding, module, keep); why != 0)
    return RecordIOError(why);
  // A FIFO or a device stays non-blocking: where it takes no more, the write
  // waits in WaitForRoom, which a break ends.
  if (!binding.regular) return;
  // Emptied whatever its size said: a size can be stale.
  if (Uninterrupted(Interrupted::kUnlessABreakStops, [&] { return ftruncate(binding.fd, 0); }) != 0)
    return RecordErrno(FileOperation::kCreate);
  binding.size = 0;
}

void ReserveRoom(FileBinding& binding, std::uint64_t size) {
  if (!binding.regular || size == 0) return;
  // An interrupted or refused reservation changes nothing that the writes
  // rely on; its result is left aside on purpose.
  (void)fallocate(binding.fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
}

std::optional<FileIdentity> OrdinaryFileOn(int fd) {
  struct stat status {};
  if (!FstatUninterrupted(fd, status) || !S_ISREG(status.st_mode)) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

std::uint64_t FileSize(FileBinding& binding) {
  if (!StatOpenFile(binding)) {
    RecordErrno(FileOperation::kSize);
    return 0;
  }
  return binding.size;
}

std::size_t ReadBytes(FileBinding& binding, std::span<unsigned char> buffer) {
  const std::size_t bytes = ReadHoldingFailure(binding, buffer, -1);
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
    const int cut = Uninterrupted(Interrupted::kAlwaysAgain,
                                  [&] { return ftruncate(binding.fd, static_cast<off_t>(whole)); });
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
