// File bindings: a name paired with an open or closed file. Every operation
// on a binding that can fail records its error number as the pending I/O
// error (system/io_error.h) and leaves the I/O check to the caller, but
// these: the look-ups by name or descriptor (OrdinaryFileOn, FileNamed,
// NameTaken) record nothing; a read's failure waits in the binding until
// RecordReadFailureAtEnd records it, after the records the read gave; the
// calls a copy is made with report to the decision that makes it
// (copies/copy_file.h), which records.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "formats/file_identity.h"

namespace klono {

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
  // held until the records before it are written (RecordReadFailureAtEnd);
  // 0 for none.
  std::uint16_t read_failure = 0;
};

// Pairs binding with name; touches nothing in the file system.
void BindName(FileBinding& binding, std::string name);

// Opens the existing file for reading and writing, from byte 0, after closing
// an opening of the same binding that is still in force, and learns what it
// is and its size.
void OpenExisting(FileBinding& binding);

// The calls a copy is made with (copies/copy_file.h decides which). Each
// returns false, or nothing, with errno as the call left it, and records
// nothing.

// Creates the file as a new, empty ordinary file (O_EXCL) with permissions
// less the umask: whatever has the name is never opened this way.
bool CreateNewFile(FileBinding& binding, mode_t permissions);

// Opens the existing file of the binding's name for writing, without
// emptying it and without waiting for a FIFO's reader (O_NONBLOCK: a FIFO
// without one fails with ENXIO, and a FIFO or a device stays non-blocking,
// for writes that wait in WaitForRoom), and learns what it is. A symbolic
// link that leads nowhere is not followed into a new file (ENOENT).
bool OpenForWriting(FileBinding& binding);

// Learns from fstat what the open file is: which file, of what kind, with
// what mode and size; false where fstat fails.
bool StatOpenFile(FileBinding& binding);

// Takes the open file's exclusive lock (flock) without waiting; it is held
// until the file is closed.
bool Lock(FileBinding& binding);

// Whether the open file lies on a FUSE file system; nothing where fstatfs
// fails.
std::optional<bool> OnFuse(const FileBinding& binding);

// Closes the open file, nothing written to it, then removes its name.
bool CloseAndRemoveName(FileBinding& binding);

// Empties the open file.
bool EmptyFile(FileBinding& binding);

// Empties the open file where it holds any byte; the descriptor's offset
// ends at 0.
bool EmptyFileIfNotEmpty(FileBinding& binding);

// Asks the file system to reserve the first size bytes of the open file
// without changing its size; best effort, so nothing is recorded: the
// writes report what fails.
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

// Reads until buffer is full, the file ends or a read fails (a short read is
// read on); returns the bytes read. A failure waits in the binding for
// RecordReadFailureAtEnd, so that the records before it are written first,
// and reads nothing more; a break that interrupts a read fails it (EINTR).
std::size_t ReadBytes(FileBinding& binding, std::span<unsigned char> buffer);

// Records, once the last whole record is passed on, the read failure the
// binding holds or, where bytes of a record cut short are left
// (cut_inside_record), error 100, as a read of that record would; nothing
// where the module ended on a record's end.
void RecordReadFailureAtEnd(FileBinding& binding, bool cut_inside_record);

// Writes all of data. When the file takes only part of it, the file is cut
// back to the last whole record it holds, so that neither a failed write nor
// a break that interrupts one leaves a record in part; a cut that fails is
// the error recorded, in place of the write's.
void WriteRecords(FileBinding& binding, std::span<const unsigned char> data,
                  std::size_t record_length);

// Closes the file and releases its handle; a binding that is not open is
// left as it is. A close that reports EINTR counts as done, since Linux
// releases the descriptor all the same.
void CloseFile(FileBinding& binding);

}  // namespace klono
