/*
 * Moves member, role and category lists between the shown slot of the state and a list of kept
 * entries, one per server, ordered from least to most recently shown. Switching servers first puts
 * the shown lists away, then takes the new server's entry out, so a server's lists sit in one
 * place at a time. The loaded flag decides whether shown lists are worth keeping, so lists still
 * incomplete are dropped on a switch.
 */
#include "core/shell/server_lists.h"

#include <algorithm>
#include <utility>

namespace pelmaris::shell {

namespace {

auto find_kept(AppState& state, std::string_view server_id) {
    return std::find_if(state.kept_server_lists.begin(), state.kept_server_lists.end(),
                        [&](const KeptServerLists& kept) { return kept.server_id == server_id; });
}

// Removing an older entry of the same server before appending keeps ids unique and the newest at
// the back. Eviction takes from the front: with 30,000 and 15,000 members kept, adding 10,000
// makes 55,000, so the first entry goes and 25,000 remain.
void keep_shown_lists(AppState& state) {
    if (state.selected_server_id.empty() || !state.shown_lists_loaded) return;
    if (const auto stale = find_kept(state, state.selected_server_id);
        stale != state.kept_server_lists.end()) {
        state.kept_server_lists.erase(stale);
    }
    state.kept_server_lists.push_back(
        KeptServerLists{state.selected_server_id, std::move(state.server_members),
                        std::move(state.server_roles), std::move(state.server_categories)});
    // The newest stays even alone over the limit: it is what was just in memory while shown.
    std::size_t total = 0;
    for (const auto& kept : state.kept_server_lists) total += kept.members.size();
    while (total > kKeptMembersLimit && state.kept_server_lists.size() > 1) {
        total -= state.kept_server_lists.front().members.size();
        state.kept_server_lists.erase(state.kept_server_lists.begin());
    }
}

}  // namespace

void show_server_lists(AppState& state, std::string_view server_id) {
    if (state.selected_server_id == server_id) return;
    keep_shown_lists(state);
    // Clearing is needed even after the move above: lists that had not loaded were left in place
    // and would otherwise appear under the new server.
    state.server_members.edit().clear();
    state.server_roles.edit().clear();
    state.server_categories.clear();
    state.shown_lists_loaded = false;
    state.selected_server_id = std::string(server_id);
    // Looked up only now, because keeping the old lists adds and erases entries, which could
    // invalidate an earlier iterator.
    const auto kept = find_kept(state, server_id);
    if (kept == state.kept_server_lists.end()) return;
    state.server_members = std::move(kept->members);
    state.server_roles = std::move(kept->roles);
    state.server_categories = std::move(kept->categories);
    state.shown_lists_loaded = true;
    state.kept_server_lists.erase(kept);
}

void forget_server_lists(AppState& state, std::string_view server_id) {
    if (const auto kept = find_kept(state, server_id); kept != state.kept_server_lists.end()) {
        state.kept_server_lists.erase(kept);
    }
    if (state.selected_server_id != server_id) return;
    state.server_members.edit().clear();
    state.server_roles.edit().clear();
    state.server_categories.clear();
    // With the flag down, the next switch does not put the emptied lists back among the kept ones.
    state.shown_lists_loaded = false;
}

bool is_my_server(const AppState& state, std::string_view server_id) {
    return std::any_of(state.my_servers.begin(), state.my_servers.end(),
                       [&](const ServerEntry& entry) { return entry.id == server_id; });
}

void drop_lists_of_former_servers(AppState& state) {
    std::erase_if(state.kept_server_lists, [&](const KeptServerLists& kept) {
        return !is_my_server(state, kept.server_id);
    });
}

ServerListsRef known_lists_of(AppState& state, std::string_view server_id) {
    if (state.selected_server_id == server_id) {
        // The caller may change them: they count as changed.
        return {&state.server_members.edit(), &state.server_roles.edit(), &state.server_categories};
    }
    const auto kept = find_kept(state, server_id);
    if (kept == state.kept_server_lists.end()) return {};
    // These pointers reach into the kept entry itself, so they must not be used after it is shown,
    // evicted or forgotten.
    return {&kept->members, &kept->roles, &kept->categories};
}

}  // namespace pelmaris::shell
