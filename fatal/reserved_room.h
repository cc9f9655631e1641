// Room reserved on disk beyond what the copy in hand holds, given back when
// the copy is closed and at every stop, so that no copy keeps more blocks
// than its size needs.
#pragma once

#include <cstdint>

namespace klono {

// The copy open on fd has room reserved up to reserved_end bytes.
void NoteReservedRoom(int fd, std::uint64_t reserved_end);

// Cuts the copy noted last back to its last whole record, which also frees
// the room reserved past it, and forgets it; nothing when no room is noted
// or all of it was filled. Async-signal-safe: the handlers of the signals
// that end the run call it too.
void GiveBackReservedRoom();

}  // namespace klono
