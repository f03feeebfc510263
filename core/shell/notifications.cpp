#include "core/shell/notifications.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "core/base/isolate.h"
#include "core/base/unicode.h"

namespace pelmaris::shell {

namespace {

constexpr std::size_t kPreviewCharacters = 140;

std::string_view first_line(std::string_view text) {
    const auto line_feed = text.find('\n');
    if (line_feed == std::string_view::npos) return text;
    auto line = text.substr(0, line_feed);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Byte length of the first `count` scalars of valid UTF-8 (the whole text when shorter).
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
    std::size_t position = 0;
    for (std::size_t scalars = 0; scalars < count && position < text.size(); ++scalars) {
        const auto lead = static_cast<unsigned char>(text[position]);
        std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        position = std::min(text.size(), position + width);
    }
    return position;
}

}  // namespace

NotificationText notification_preview(std::string_view author,
                                      std::optional<std::string_view> location,
                                      std::string_view text, PreviewText include) {
    NotificationText preview;
    // The author's name is isolated: an override in it must not reverse the location after it.
    const std::string author_shown = base::isolated(author);
    preview.title = location ? fmt::format("{} \u00B7 {}", author_shown, *location) : author_shown;
    if (include == PreviewText::Hide) return preview;

    // Message texts arrive as JSON strings, so they are valid UTF-8; repair anything else so
    // a cut never splits a character.
    const std::string valid = base::to_valid_utf8(first_line(text));
    // A line shorter than 32 bytes cannot hold more than 140 characters.
    if (valid.size() < 32 || base::scalar_length(valid) <= kPreviewCharacters) {
        preview.body = valid;
        return preview;
    }
    preview.body = valid.substr(0, prefix_bytes(valid, kPreviewCharacters)) + "\u2026";
    return preview;
}

void set_notification_prefs(bool acik, bool icerik, std::string gizli_metin,
                            SharedAppState& state) {
    (void)state.write([&](AppState& s) {
        s.notifications_off = !acik;
        s.content_hidden = !icerik;
        s.hidden_text = std::move(gizli_metin);
    });
}

std::optional<PendingWork> take_pending(SharedAppState& state) {
    auto taken = state.write([](AppState& s) {
        PendingWork work;
        work.notifications.swap(s.pending_notifications);
        work.acks.swap(s.pending_acks);
        return work;
    });
    if (!taken) return std::nullopt;
    return std::move(taken).value();
}

std::vector<PendingNotification> latest_per_channel(std::vector<PendingNotification> queued) {
    std::vector<PendingNotification> latest;
    latest.reserve(queued.size());
    // From the newest back, keeping each channel's first one met; then oldest first again.
    std::unordered_set<std::string> seen;
    for (auto it = queued.rbegin(); it != queued.rend(); ++it) {
        if (seen.insert(it->channel_id).second) latest.push_back(std::move(*it));
    }
    std::reverse(latest.begin(), latest.end());
    return latest;
}

std::uint32_t ShownNotifications::to_replace(const std::string& key) const {
    const auto found = ids_.find(key);
    return found == ids_.end() ? 0 : found->second;
}

void ShownNotifications::shown(const std::string& key, std::uint32_t id) {
    if (id == 0) {
        ids_.erase(key);
        return;
    }
    // The service may reuse an id it gave another key once that one was closed.
    std::erase_if(ids_,
                  [&](const auto& entry) { return entry.second == id && entry.first != key; });
    ids_[key] = id;
}

void ShownNotifications::closed(std::uint32_t id) {
    std::erase_if(ids_, [&](const auto& entry) { return entry.second == id; });
}

}  // namespace pelmaris::shell
