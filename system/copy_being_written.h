// The copy being written, as a stop sees it: it is cut back to its last
// whole record, and gives back the room reserved beyond what it holds, when
// the program stops in the middle of it, so that no stop leaves a record in
// part or blocks the copy does not need.
#pragma once

#include <cstdint>

namespace klono {

// The copy open on fd is being written, with room reserved on disk up to
// reserved_end bytes (0 for none).
void NoteCopyBeingWritten(int fd, std::uint64_t reserved_end);

// The copy being written is closed whole: nothing is left to cut.
void ForgetCopyBeingWritten();

// Cuts the copy being written back to its last whole record, which also
// frees the room reserved past it; nothing when no copy is being written or
// it is whole and fills its room. Async-signal-safe: the handlers of the
// signals that end the program call it too, also in the middle of a cut of
// the main flow's.
void CutCopyBeingWritten();

}  // namespace klono
