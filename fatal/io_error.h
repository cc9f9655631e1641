// The pending I/O error: the one program-wide error number that a failed file
// operation leaves behind, the I/O check that turns it into a stop, the
// read-and-clear that takes it without stopping, and the mapping of errno
// values onto the program's error numbers.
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
inline constexpr std::uint16_t kErrorNotOpen = 103;         // operation on a closed binding
inline constexpr std::uint16_t kErrorWriteProtected = 150;  // EROFS
inline constexpr std::uint16_t kErrorDriveNotReady = 152;   // ENXIO, ENODEV, ENOMEDIUM
inline constexpr std::uint16_t kErrorWriteFault = 160;      // EIO on writing
inline constexpr std::uint16_t kErrorReadFault = 161;       // EIO on reading
inline constexpr std::uint16_t kErrorGeneralFailure = 162;  // any other errno
inline constexpr std::uint16_t kErrorOverflow = 215;        // an offset would leave 32 bits

// The place of every I/O check: the offset half of a run-time error's
// location. The segment half is the number of the copy being made.
enum CheckSite : std::uint16_t {
  kSiteSignals = 0x0000,  // setting up the handling of signals, before the run's work
  kSiteOpenInput = 0x0001,
  kSiteCreateCopy = 0x0002,
  kSiteEndTest = 0x0003,
  kSiteReadRecord = 0x0004,
  kSiteShiftOffset = 0x0005,
  kSiteWriteRecord = 0x0006,
  kSiteCloseCopy = 0x0007,
  kSiteCloseInput = 0x0008,
};

// What a failed system call was doing; the same errno means different things
// on different operations (ENOENT is a missing file on opening but a missing
// directory on creating).
enum class FileOperation { kOpen, kCreate, kSize, kRead, kWrite, kClose };

// Maps an errno value onto the program's error numbers by meaning.
std::uint16_t ErrorNumberFor(int err, FileOperation operation);

// Stores an error number as the pending I/O error, replacing what was there.
void RecordIOError(std::uint16_t number);

// Stops the run if a break was requested by the system, or ended a wait,
// or an error is pending. The break key waits for the next console line:
// the copy in hand is finished first.
void IOCheck(CheckSite site);

// After a console line, which records no error: stops the run as IOCheck
// does for the system's break request, and for the break key too, with
// "^C".
void BreakCheck();

// Returns the pending I/O error and sets it back to 0; never stops.
std::uint16_t ReadAndClearIOError();

// The number of the copy in hand, which is the segment of a run-time
// error's location: the copy number during the copy loop, 0 outside it.
void SetCopyNumber(std::uint16_t copy_number);
std::uint16_t CopyNumber();

}  // namespace klono
