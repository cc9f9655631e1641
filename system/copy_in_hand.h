// The copy being written, as a stop sees it: it is cut back to its last
// whole record, and gives back the room reserved beyond what it holds, when
// the run stops in the middle of it, so that no stop leaves a record in part
// or blocks the copy does not need.
#pragma once

#include <cstdint>

namespace klono {

// The copy open on fd is being written, with room reserved on disk up to
// reserved_end bytes (0 for none).
void NoteCopyInHand(int fd, std::uint64_t reserved_end);

// The copy in hand is closed whole: nothing is left to cut.
void ForgetCopyInHand();

// Cuts the copy in hand back to its last whole record, which also frees the
// room reserved past it; nothing when no copy is in hand or it is whole and
// fills its room. Async-signal-safe: the handlers of the signals that end
// the run call it too, also in the middle of a cut of the main flow's.
void CutCopyInHand();

}  // namespace klono
