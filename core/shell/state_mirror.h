#pragma once
// The snapshot builder: turns the whole AppState into one StateMirror, the view model the
// interface renders from. Pure: it reads the state under a lock its caller holds and changes
// nothing. Publishing the bytes is the caller's business.

#include <cstdint>
#include <string>

#include "core/base/guarded.h"
#include "core/base/result.h"
#include "core/host/state_packet.h"
#include "core/shell/app_state.h"
#include "core/shell/core_packet.h"
#include "proto/state_mirror.pb.h"

namespace pelmaris::shell {

// Fills an empty StateMirror from the state; now_ms decides which time-outs still run.
void fill_state_mirror(const AppState& state, std::int64_t now_ms, pelmaris::StateMirror& mirror);

// The StateMirror of the state at this moment.
pelmaris::StateMirror build_state_mirror(const AppState& state);

// The encoded StateMirror of the state: sized exactly first, then written into one buffer.
std::string encode_state_mirror(const AppState& state, std::int64_t now_ms);
std::string encode_state_mirror(const AppState& state);

// Builds and encodes under the read lock of the shared state; the lock is released before
// the bytes are returned. A poisoned lock yields LockPoisoned and no bytes.
base::Result<std::string, base::LockPoisoned> encode_state_snapshot(const SharedAppState& state);

// The same snapshot as a whole STATE_MIRROR packet, encoded straight into the packet's buffer.
base::Result<Bytes, base::LockPoisoned> encode_state_snapshot_packet(const SharedAppState& state);

// The same packet with the runs kept from an earlier build left out of its bytes (see
// host::StatePacket).
base::Result<host::StatePacket, base::LockPoisoned> encode_state_packet(
    const SharedAppState& state);

}  // namespace pelmaris::shell
