#include "core/commands/history.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <unordered_set>

#include "core/base/log.h"
#include "core/base/timeout.h"
#include "core/commands/command_names.h"
#include "core/gateway/access_refresh.h"
#include "core/gateway/list_guard.h"
#include "core/server/records_messages.h"
#include "core/server/rest_client.h"
#include "core/server/rest_path.h"
#include "core/shell/guards.h"
#include "core/shell/message_retention.h"

namespace pelmaris::commands {

using server::HistoryMessage;

namespace {

// The id as an unsigned decimal number (an optional leading "+"); 0 when it is not one.
std::uint64_t numeric_id(std::string_view id) {
    if (!id.empty() && id.front() == '+') id.remove_prefix(1);
    if (id.empty()) return 0;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
    if (error != std::errc() || end != id.data() + id.size()) return 0;
    return value;
}

// Step 2-3 of a pass: the channel to load, marked loaded under the same lock hold.
struct Claimed {
    std::string channel_id;
    std::string base_url;
};

std::optional<Claimed> claim_active_channel(shell::SharedAppState& state) {
    std::optional<Claimed> claimed;
    (void)state.write([&](shell::AppState& s) {
        const std::string& id = s.active_channel_id;
        if (id.empty() || !s.gateway_connected || s.access_token.empty()) return;
        if (s.history_loaded.contains(id)) return;
        const auto channel = s.channel_map.find(id);
        if (channel == s.channel_map.end()) return;
        if (channel->second.kind != "text" && channel->second.kind != "dm") return;
        s.history_loaded.insert(id);
        claimed = Claimed{id, s.base_url};
    });
    return claimed;
}

// The ids of loaded messages, for finding the kept ones the server no longer holds.
std::unordered_set<std::string> id_set(const std::vector<HistoryMessage>& messages) {
    std::unordered_set<std::string> ids;
    for (const auto& message : messages) ids.insert(message.id);
    return ids;
}

asio::awaitable<void> keep_loaded(const HistoryContext& context, const std::string& channel_id,
                                  const std::vector<HistoryMessage>& messages,
                                  std::vector<std::string> gone) {
    // One transaction: a failure (or the process ending) halfway keeps all of the page or none.
    std::vector<server::store::StoredMessage> rows;
    rows.reserve(messages.size());
    for (const auto& message : messages) {
        rows.push_back({message.id, channel_id, message.author_id, message.content});
    }
    auto kept = co_await context.store.keep_history(std::move(gone), std::move(rows));
    if (!kept) base::log_linef("[core] gecmis diske yazilamadi: {}", kept.error());
    auto counted = co_await context.store.count_messages();
    if (counted) {
        // Message events the cache work has not yet kept are foreseen in the count: the store's
        // count alone would drop them, and their work would then take them off a second time.
        (void)context.state->write([&](shell::AppState& s) {
            s.persisted_messages = shell::counted_after(*counted, s.unconfirmed_kept_change);
        });
    }
}

// What the store keeps of the channel, put into its cached list.
asio::awaitable<void> show_kept(const HistoryContext& context, const std::string& channel_id) {
    std::vector<std::string> added;
    auto rows = co_await context.store.recent_messages(channel_id, kHistoryDiskRows);
    if (!rows || rows->empty()) co_return;
    std::vector<HistoryMessage> messages;
    messages.reserve(rows->size());
    for (auto& row : *rows) {
        messages.push_back(HistoryMessage{std::move(row.id),
                                          std::move(row.channel_id),
                                          std::move(row.sender_id),
                                          {},
                                          std::nullopt,
                                          std::move(row.content)});
    }
    (void)context.state->write([&](shell::AppState& s) {
        std::unordered_set<std::string> known;
        if (const auto list = s.message_cache.find(channel_id); list != s.message_cache.end()) {
            for (const auto& message : list->second) known.insert(message.id);
        }
        for (const auto& message : messages) {
            if (!known.contains(message.id)) added.push_back(message.id);
        }
        merge_channel_history(s, channel_id, messages);
    });
    if (!added.empty()) (void)shell::push_state_mirror(*context.sink, *context.state);
}

asio::awaitable<void> load_one(const HistoryContext& context, const Claimed& claimed) {
    // The kept copy shows at once; the server's page then completes and corrects it.
    // Message events that come while the page is in flight are newer than it.
    std::optional<gateway::ListLoad> load;
    load.emplace(*context.state, *context.gateway->list_guard);
    co_await show_kept(context, claimed.channel_id);
    auto request = [&](std::string token) {
        return fetch_channel_history(claimed.base_url, std::move(token), claimed.channel_id);
    };
    // Read again when the load missed events (a storm past the guard's bound).
    for (int read = 1;; ++read) {
        auto fetched = co_await gateway::with_refresh(*context.state, *context.gateway,
                                                      context.store, claimed.base_url, request);
        if (!fetched) {
            // What the store keeps is already shown: it stays as the channel's history.
            base::log_linef(
                "[core] kanal gecmisi cekilemedi ({}): {}; diskteki gecmis kullaniliyor",
                claimed.channel_id, server::rest_error_debug(fetched.error()));
            break;
        }
        std::vector<std::string> gone;
        bool whole = true;
        bool present = false;
        (void)context.state->write([&](shell::AppState& s) {
            // Deleted while its page was in flight: nothing of it is held again.
            if (!s.channel_map.contains(claimed.channel_id)) return;
            present = true;
            gone = drop_unconfirmed(s, claimed.channel_id, *fetched);
            merge_channel_history(s, claimed.channel_id, *fetched);
            whole = load->replay(s);
            // What came back with those events stays on disk too (a channel deleted meanwhile
            // holds nothing).
            const auto held = s.message_cache.find(claimed.channel_id);
            if (held == s.message_cache.end()) return;
            std::erase_if(gone, [&](const std::string& id) {
                return std::any_of(held->second.begin(), held->second.end(),
                                   [&](const shell::Message& m) { return m.id == id; });
            });
        });
        if (!present) break;
        (void)shell::push_state_mirror(*context.sink, *context.state);
        co_await keep_loaded(context, claimed.channel_id, *fetched, std::move(gone));
        if (whole || read == gateway::ListGuard::kReadsPerLoad) break;
        load.reset();
        load.emplace(*context.state, *context.gateway->list_guard);
    }
    (void)shell::push_state_mirror(*context.sink, *context.state);
}

}  // namespace

asio::awaitable<base::Result<std::vector<HistoryMessage>, RestError>> fetch_channel_history(
    std::string base_url, std::string token, std::string channel_id) {
    auto segment = server::path_segment(channel_id);
    if (!segment) co_return base::err(std::move(segment).error());
    auto reply =
        co_await server::send_api_request(server::Method::Get,
                                          fmt::format("{}/api/v1/channels/{}/messages?limit={}",
                                                      base_url, *segment, kHistoryPageSize),
                                          std::move(token), std::nullopt, "kanal gecmisi");
    if (!reply) co_return base::err(std::move(reply).error());
    std::vector<HistoryMessage> messages;
    if (const auto* array = reply->if_array()) {
        for (const auto& element : *array) {
            auto message = server::read_history_message(element);
            // Longer than the server itself allows: not a message it holds.
            if (message && server::within_server_message_limit(message->content)) {
                messages.push_back(std::move(*message));
            }
        }
    }
    std::reverse(messages.begin(), messages.end());
    co_return messages;
}

void merge_channel_history(shell::AppState& state, std::string_view channel_id,
                           const std::vector<HistoryMessage>& messages) {
    for (const auto& message : messages) {
        // Only a name not learned yet changes the table (and what the snapshot derives from it).
        if (const auto known = state.author_names.find(message.author_id);
            !message.author_username.empty() &&
            (known == state.author_names.end() || known->second != message.author_username)) {
            state.author_names.edit().insert_or_assign(message.author_id, message.author_username);
        }
        // Only a user not known yet changes the table (and what the snapshot derives from it).
        if (message.author_avatar_hash && !state.avatar_hashes.contains(message.author_id)) {
            state.avatar_hashes.edit().try_emplace(message.author_id, *message.author_avatar_hash);
        }
    }
    auto& cached = state.message_cache.edit(channel_id);
    for (const auto& message : messages) {
        const bool known = std::any_of(cached.begin(), cached.end(),
                                       [&](const shell::Message& m) { return m.id == message.id; });
        if (known) continue;
        cached.push_back(shell::Message{message.id, std::string(channel_id), message.author_id,
                                        message.content, 0, 0});
    }
    if (cached.size() >= 2) {
        std::stable_sort(cached.begin(), cached.end(),
                         [](const shell::Message& a, const shell::Message& b) {
                             return numeric_id(a.id) < numeric_id(b.id);
                         });
    }
    shell::drop_beyond_kept(cached);
}

std::vector<std::string> drop_unconfirmed(shell::AppState& state, std::string_view channel_id,
                                          const std::vector<HistoryMessage>& page) {
    std::vector<std::string> gone;
    if (!state.message_cache.contains(channel_id)) return gone;
    // A short page is all the server holds; a full one vouches only for its own span.
    const bool whole = page.size() < kHistoryPageSize;
    std::uint64_t oldest = 0;
    if (!page.empty()) oldest = numeric_id(page.front().id);
    const auto confirmed = id_set(page);
    auto doubtful = [&](const shell::Message& m) {
        return !confirmed.contains(m.id) && (whole || numeric_id(m.id) >= oldest);
    };
    const auto& held = state.message_cache.find(channel_id)->second;
    if (std::none_of(held.begin(), held.end(), doubtful)) return gone;
    auto& cached = *state.message_cache.edit_if_present(channel_id);
    std::erase_if(cached, [&](const shell::Message& m) {
        if (!doubtful(m)) return false;
        gone.push_back(m.id);
        return true;
    });
    return gone;
}

asio::awaitable<void> load_history_task(HistoryContext context) {
    if (!context.state || !context.sink || !context.gateway) co_return;
    for (;;) {
        if (context.wake) {
            // Cut short by the pause several times a second: woken() ends without an exception.
            (void)co_await base::with_timeout(context.wake->woken(), context.pause);
        } else {
            co_await base::sleep_for(context.pause);
        }
        auto claimed = claim_active_channel(*context.state);
        if (!claimed) continue;
        co_await load_one(context, *claimed);
    }
}

}  // namespace pelmaris::commands
