#pragma once
// The channel history loader: a background task that loads the last messages of the channel on
// display once per gateway connection, keeps them on disk and falls back to the kept copy when
// the server cannot deliver them.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/notifier.h"
#include "core/base/result.h"
#include "core/gateway/connection.h"
#include "core/server/message_retention.h"
#include "core/server/records.h"
#include "core/server/rest_error.h"
#include "core/server/store.h"
#include "core/shell/app_state.h"
#include "core/shell/state_channel.h"

namespace pelmaris::commands {

inline constexpr std::chrono::milliseconds kHistoryPollPause{150};
inline constexpr std::uint32_t kHistoryPageSize = 100;
inline constexpr std::uint32_t kHistoryDiskRows = 200;
static_assert(server::kKeptMessagesPerChannel >= kHistoryDiskRows &&
                  server::kKeptMessagesPerChannel >= kHistoryPageSize,
              "a loaded page and the store's fallback fit what is kept of a channel");

// GET {base}/api/v1/channels/{channel}/messages?limit=100. The server lists newest first; the
// result is oldest first. Elements without a usable id, or with content over the server's own
// limit, are skipped; a reply that is not an array gives an empty list.
boost::asio::awaitable<base::Result<std::vector<server::HistoryMessage>, server::RestError>>
fetch_channel_history(std::string base_url, std::string token, std::string channel_id);

// Puts loaded messages into the channel's cached list (known ids are left alone) and learns the
// authors' names and first avatar hashes; the list ends sorted by numeric id, its newest
// kKeptMessagesPerChannel kept. The caller holds the AppState write lock.
void merge_channel_history(shell::AppState& state, std::string_view channel_id,
                           const std::vector<server::HistoryMessage>& messages);

// After the server's page of a channel: removes the held messages the server no longer holds
// (not in the page, and within its span unless the page is short, so the server has no more),
// whether the store or an earlier stream gave them, and gives their ids. Older ones stay. The
// caller holds the AppState write lock and applies again the message events that came while the
// page was in flight (list_guard.h).
std::vector<std::string> drop_unconfirmed(shell::AppState& state, std::string_view channel_id,
                                          const std::vector<server::HistoryMessage>& page);

// What the loader works with; the references outlive the task.
struct HistoryContext {
    shell::SharedAppState* state = nullptr;
    shell::StateSink* sink = nullptr;
    gateway::SharedGatewayState gateway;
    server::store::Store store;
    std::chrono::milliseconds pause = kHistoryPollPause;
    // Notified when the selection changes: the loader checks at once instead of after `pause`.
    std::shared_ptr<base::Notifier> wake;
};

// Checks the active channel every `pause` (or when woken), for ever. A channel to load first
// shows what the store keeps of it, then the server's page, which also drops kept messages the
// server no longer holds; failures are logged, never returned.
boost::asio::awaitable<void> load_history_task(HistoryContext context);

}  // namespace pelmaris::commands
