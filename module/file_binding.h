// File bindings: a name paired with an open or closed file. Every operation
// that can fail records its error number as the pending I/O error (see
// fatal/io_error.h) and leaves the I/O check to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace klono {

struct FileBinding {
  std::string name;
  int fd = -1;                 // -1 while closed
  std::uint64_t position = 0;  // bytes read or written through this opening
};

// Pairs binding with name; touches nothing in the file system.
void BindName(FileBinding& binding, std::string name);

// Opens the existing file for reading and writing, from byte 0, after closing
// an opening of the same binding that is still in force. An empty name opens
// nothing and reports nothing.
void OpenExisting(FileBinding& binding);

// Creates the file as a new, empty ordinary file, emptying one of that name.
void CreateFile(FileBinding& binding);

// The size the file system reports for the open file, for the end test.
std::uint64_t FileSize(FileBinding& binding);

struct ReadResult {
  std::size_t bytes;    // whole records read, in bytes
  std::uint16_t error;  // error number of the record read that failed, 0 for none
};

// Reads up to buffer.size() bytes of whole records. A record that comes short
// (the input ends inside it) or a failed read is not recorded as the pending
// I/O error but returned, so that the caller can first pass on the whole
// records read before it.
// REQUIRES: buffer.size() is a multiple of record_length.
ReadResult ReadRecords(FileBinding& binding, std::span<unsigned char> buffer,
                       std::size_t record_length);

// Writes all of data. When the file takes only part of it, the file is cut
// back to the last whole record it holds, so that a failed write never leaves
// a record in part.
void WriteRecords(FileBinding& binding, std::span<const unsigned char> data,
                  std::size_t record_length);

// Closes the file and releases its handle.
void CloseFile(FileBinding& binding);

}  // namespace klono
