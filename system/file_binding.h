// File bindings: a name paired with an open or closed file. Every operation
// that can fail records its error number as the pending I/O error (see
// system/outcome.h) and leaves the I/O check to the caller; a read's
// failure is recorded by the read that follows the records it gave.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace klono {

// Which file an opening reaches, whatever name led to it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileBinding {
  std::string name;
  int fd = -1;                 // -1 while closed
  std::uint64_t position = 0;  // bytes read or written through this opening
  // What the file system said of the open file when it was opened.
  FileIdentity identity;
  bool regular = false;    // an ordinary file, not a device or a FIFO
  mode_t permissions = 0;  // its permission bits
  std::uint64_t size = 0;  // its size then; 0 for anything but an ordinary file
  // The error number of a read that failed after bytes before it were read,
  // held for the read that follows them (ReadPastLastRecord); 0 for none.
  std::uint16_t read_failure = 0;
};

// Pairs binding with name; touches nothing in the file system.
void BindName(FileBinding& binding, std::string name);

// Opens the existing file for reading and writing, from byte 0, after closing
// an opening of the same binding that is still in force, and learns what it
// is and its size. An empty name opens nothing and reports nothing.
void OpenExisting(FileBinding& binding);

// Whether a copy's name may be taken: where no copy name existed when the
// run looked, each copy is made as a new file, and a name taken since is
// refused without being opened.
enum class CopyNames { kMayExist, kNoneExisted };

// Creates the file as a new, empty ordinary file with the permission bits
// of module, the open input module (less the umask), or empties the
// existing file of that name, which keeps its own mode and owner. An
// existing file is left as it is and refused with "access denied" when it
// is one of the files in keep, when its mode lets nobody write it, when
// another run holds its lock, or, for CopyNames::kNoneExisted, whatever it
// is. On FUSE, whose inode numbers and caches cannot tell two names of one
// file apart, an existing ordinary file is never emptied: its name is
// removed and the copy made as a new file. A call of these checks that
// fails refuses the copy with its own error. An ordinary file stays locked
// (flock, exclusive) until it is closed. A FIFO without a reader fails at
// once rather than waiting for one; a FIFO or a device is left
// non-blocking, for writes that wait in WaitForRoom. A symbolic link that
// leads nowhere is not followed into a new file: it fails as a missing file.
// REQUIRES: binding is freshly bound (closed, at position 0).
void CreateFile(FileBinding& binding, const FileBinding& module, std::span<const FileIdentity> keep,
                CopyNames names);

// Asks the file system to reserve room for the first size bytes of the open
// ordinary file without changing its size, so that the writes that follow
// find their blocks allocated. Best effort: a file system that cannot (or a
// disk too full to) allocates as the writes come, and the writes report
// what fails, so nothing is recorded here.
// REQUIRES: binding is an open ordinary file; size is more than 0.
void ReserveRoom(FileBinding& binding, std::uint64_t size);

// What ordinary file the open descriptor fd reaches; nothing for anything
// else (a terminal, a pipe, a device) or a descriptor that fstat refuses.
std::optional<FileIdentity> OrdinaryFileOn(int fd);

// Which file name leads to, symbolic links followed (stat); nothing where
// stat fails.
std::optional<FileIdentity> FileNamed(const std::string& name);

// Whether name is taken: lstat finds it (a symbolic link that leads nowhere
// included), or fails for another reason than its absence, which may hide
// a file there.
bool NameTaken(const std::string& name);

// The size the file system reports for the open file, for the end test.
std::uint64_t FileSize(FileBinding& binding);

// Reads until buffer is full, a read gives nothing (the end of the file) or
// a read fails; a read that comes back short is read on. Returns the bytes
// read. The records a read gives are passed on before its failure is
// known, as a record at a time would be: a failure is held in the binding
// (read_failure), and ReadPastLastRecord leaves it as the pending I/O error
// once they are written. A read made while a failure is held reads nothing.
// A break that interrupts a read that waits fails it (EINTR), noted for the
// next check.
std::size_t ReadBytes(FileBinding& binding, std::span<unsigned char> buffer);

// The read of what follows the last whole record passed on: records the
// failure the binding holds, or, where bytes of a record cut short are
// left (cut_inside_record), error 100, as a read of that record would.
// Records nothing where the module ended on a record's end.
void ReadPastLastRecord(FileBinding& binding, bool cut_inside_record);

// Writes all of data. When the file takes only part of it, the file is cut
// back to the last whole record it holds, so that neither a failed write nor
// a break that interrupts one leaves a record in part; a cut that fails is
// the error recorded, in place of the write's.
void WriteRecords(FileBinding& binding, std::span<const unsigned char> data,
                  std::size_t record_length);

// Closes the file and releases its handle. A binding that is not open
// records error 103; a close that reports EINTR counts as done, since Linux
// releases the descriptor all the same.
void CloseFile(FileBinding& binding);

}  // namespace klono
