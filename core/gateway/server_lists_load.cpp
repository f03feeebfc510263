/*
 * Reads a server's lists one request at a time and puts them into AppState in a single write,
 * together with the events recorded while the requests ran. load_server_lists repeats that round
 * when events were missed, up to a fixed number of reads. write_server_lists handles each list by
 * itself: one that failed leaves what is held untouched, and its error stays in the returned lists
 * for the caller.
 */
#include "core/gateway/server_lists_load.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/gateway/access_refresh.h"
#include "core/gateway/list_guard.h"
#include "core/gateway/removal.h"
#include "core/server/fetches.h"
#include "core/server/rest_client.h"
#include "core/server/rest_path.h"
#include "core/shell/appliers.h"
#include "core/shell/server_lists.h"

namespace pelmaris::gateway {

namespace asio = boost::asio;
namespace json = boost::json;
using server::RestError;

namespace {

// Takes a callable instead of a started fetch, so the request can be made again with a renewed
// token. For that reason the callers' lambdas move only the token and leave base_url and server_id
// intact.
template <class Request>
auto fetch_with(const ServerListsAccess& access, Request request)
    -> std::invoke_result_t<Request&, std::string> {
    co_return co_await with_refresh_if_stored(*access.state, *access.gateway, access.store,
                                              access.base_url, std::move(request));
}

// One after the other: each takes AppState's token just before it is sent, so a renewal by the
// first serves the others.
asio::awaitable<FetchedServerLists> fetch_server_lists(const ServerListsAccess& access,
                                                       const std::string& server_id,
                                                       bool channels) {
    const std::string& base_url = access.base_url;
    std::optional<base::Result<std::vector<server::ServerChannel>, RestError>> channel_list;
    if (channels) {
        channel_list = co_await fetch_with(access, [&](std::string token) {
            return server::fetch_channels(base_url, server_id, std::move(token));
        });
    }
    auto members = co_await fetch_with(access, [&](std::string token) {
        return server::fetch_members(base_url, server_id, std::move(token));
    });
    auto roles = co_await fetch_with(access, [&](std::string token) {
        return server::fetch_roles(base_url, server_id, std::move(token));
    });
    auto layout = co_await fetch_with(access, [&](std::string token) {
        return fetch_server_layout(base_url, server_id, std::move(token));
    });
    co_return FetchedServerLists{std::move(channel_list), std::move(members), std::move(roles),
                                 std::move(layout)};
}

void write_channels(shell::AppState& s, const std::string& server_id,
                    const std::vector<server::ServerChannel>& channels) {
    // The ids are gathered first because remove_channel changes the map this loop walks. An empty
    // fetched list therefore removes every channel held for the server.
    std::vector<std::string> gone;
    for (const auto& [id, channel] : s.channel_map) {
        if (channel.server_id != server_id) continue;
        const bool listed = std::any_of(channels.begin(), channels.end(),
                                        [&](const auto& fetched) { return fetched.id == id; });
        if (!listed) gone.push_back(id);
    }
    for (const auto& id : gone) remove_channel(s, id);
    auto& map = s.channel_map.edit();
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const auto& fetched = channels[i];
        // Finds the held record or creates one; only the fields set below change, so the rest of a
        // held record survives.
        auto& record = map[fetched.id];
        // A held channel keeps its category until the layout places it.
        record.name = fetched.name;
        record.kind = fetched.type;
        record.server_id = server_id;
        // The position is the place in the fetched list: three channels get 0, 1 and 2.
        record.position = static_cast<std::int64_t>(i);
    }
}

}  // namespace

asio::awaitable<base::Result<json::value, RestError>> fetch_server_layout(std::string base_url,
                                                                          std::string server_id,
                                                                          std::string token) {
    // An id that cannot form a path segment ends here with an error, before a request is made.
    auto segment = server::path_segment(server_id);
    if (!segment) co_return base::err(std::move(segment).error());
    co_return co_await server::send_api_request(
        server::Method::Get, fmt::format("{}/api/v1/servers/{}/layout", base_url, *segment),
        std::move(token), std::nullopt, "yerlesim");
}

void write_server_lists(shell::AppState& s, const std::string& server_id,
                        FetchedServerLists& lists) {
    // Two checks: the outer is empty when channels were not asked for, the inner fails when the
    // fetch did. Either way the held channels stay.
    if (lists.channels && lists.channels->ok()) {
        write_channels(s, server_id, lists.channels->value());
    }
    // Applied after the channels, so the layout can place those that were just added.
    if (lists.layout) shell::apply_layout(s, *lists.layout);
    // Looked up at the time of writing, since the user may have selected another server while the
    // requests ran.
    const bool selected = s.selected_server_id == server_id;
    if (selected) {
        // The contents may be moved out here, so afterwards the caller can tell from lists whether
        // the fetch succeeded but must not rely on its entries.
        if (lists.members) shell::set_members(s, std::move(*lists.members));
        if (lists.roles) s.server_roles = std::move(*lists.roles);
        // Needs all three; after a partial load the flag keeps its earlier value.
        if (lists.layout && lists.members && lists.roles) s.shown_lists_loaded = true;
        return;
    }
    // Empty when nothing is kept for this server; the members then only supply their avatars and
    // the roles are dropped.
    const auto kept = shell::known_lists_of(s, server_id);
    if (lists.members) {
        shell::apply_member_avatars(s, *lists.members);
        if (kept) *kept.members = std::move(*lists.members);
    }
    if (lists.roles && kept) *kept.roles = std::move(*lists.roles);
}

asio::awaitable<std::optional<FetchedServerLists>> load_server_lists(
    const ServerListsAccess& access, const ServerListsRequest& request) {
    for (int read = 1;; ++read) {
        // Opened anew for each read and before its first request, so events arriving during any of
        // the fetches are recorded.
        const ListLoad load(*access.state, *access.gateway->list_guard);
        auto lists = co_await fetch_server_lists(access, request.server_id, request.channels);
        // Stays false both when before_write refuses and when the write does not run at all.
        bool written = false;
        bool whole = true;
        (void)access.state->write([&](shell::AppState& s) {
            if (request.before_write && !request.before_write(s, lists)) return;
            written = true;
            write_server_lists(s, request.server_id, lists);
            // The lists were read before the events that came meanwhile.
            whole = load.replay(s);
        });
        if (!written) co_return std::nullopt;
        // The last permitted read is returned even if it missed events, which keeps a busy server
        // from holding the loop for ever.
        if (whole || read == ListGuard::kReadsPerLoad) co_return lists;
    }
}

}  // namespace pelmaris::gateway
