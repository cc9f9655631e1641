// The pending I/O error: the one program-wide error number that a failed file
// operation leaves behind, the read-and-clear that takes it, and the mapping
// of errno values onto the program's error numbers. The I/O check that
// turns it into a stop is the stops' (stops/io_check.h).
#pragma once

#include <cstdint>

namespace klono {

// The program's error numbers, the run-time error's NNN and exit status.
inline constexpr std::uint16_t kErrorFileNotFound = 2;      // the module vanished
inline constexpr std::uint16_t kErrorPathNotFound = 3;      // a copy's directory, or a name
inline constexpr std::uint16_t kErrorTooManyOpenFiles = 4;  // EMFILE, ENFILE
inline constexpr std::uint16_t kErrorAccessDenied = 5;      // also a file no copy may be
inline constexpr std::uint16_t kErrorInvalidHandle = 6;     // EBADF
inline constexpr std::uint16_t kErrorShortRead = 100;       // input ends inside a record
inline constexpr std::uint16_t kErrorShortWrite = 101;      // the copy could not take a record
inline constexpr std::uint16_t kErrorWriteProtected = 150;  // EROFS
inline constexpr std::uint16_t kErrorDriveNotReady = 152;   // ENXIO, ENODEV, ENOMEDIUM
inline constexpr std::uint16_t kErrorWriteFault = 160;      // EIO on writing
inline constexpr std::uint16_t kErrorReadFault = 161;       // EIO on reading
inline constexpr std::uint16_t kErrorGeneralFailure = 162;  // any other errno
inline constexpr std::uint16_t kErrorOverflow = 215;        // an offset would leave 32 bits

// What a failed system call was doing; the same errno means different things
// in different calls (ENOENT is a missing file on opening but a missing
// directory on creating). kSignalSetUp, setting up the handling of signals,
// touches no file: there the two errnos that would be read as a file's (a
// missing file, EIO) are a general failure; the others map as for any call.
enum class FailedCall { kOpen, kCreate, kSize, kRead, kWrite, kClose, kSignalSetUp };

// Maps an errno value onto the program's error numbers by meaning.
std::uint16_t ErrorNumberFor(int err, FailedCall call);

// Stores an error number as the pending I/O error, replacing what was there.
void RecordIOError(std::uint16_t number);

// Returns the pending I/O error and sets it back to 0; never stops.
std::uint16_t ReadAndClearIOError();

// The pending I/O error, left as it is.
std::uint16_t PendingIOError();

}  // namespace klono
