#pragma once
// The buffer of a whole snapshot packet, kept once the page has been handed what it needed from
// it (its changes, or nothing when the state had not changed), so that the next snapshot is
// written into memory already present. A buffer fresh from the system costs a page fault per
// 4 KiB page on its first write, and growing a string zero-fills every byte it adds: for half a
// megabyte per event, both cost more than writing the snapshot itself. One buffer is kept.

#include "core/shell/core_packet.h"

namespace pelmaris::shell {

// The kept buffer, or an empty one; its bytes are left as they were, to be overwritten.
Bytes take_snapshot_buffer();

// Keeps the buffer for the next snapshot, unless a larger one is kept already or it is too
// small to be worth keeping.
void keep_snapshot_buffer(Bytes buffer);

}  // namespace pelmaris::shell
