#pragma once
// Desktop notifications: the preview of a message, the user's preferences, and the hand-off of
// what the reducer and the read-marking code queued in AppState.

#include <optional>
#include <string>
#include <string_view>

#include "core/shell/app_state.h"

namespace pelmaris::shell {

struct NotificationText {
    std::string title;
    std::string body;
    bool operator==(const NotificationText&) const = default;
};

// Title "author · location" (or the author alone); body the message's first line cut at 140
// characters with "…", or empty when the text is not to be shown.
enum class PreviewText { Include, Hide };
NotificationText notification_preview(std::string_view author,
                                      std::optional<std::string_view> location,
                                      std::string_view text, PreviewText include);

// bildirim_tercihi's body; a poisoned lock changes nothing.
void set_notification_prefs(bool acik, bool icerik, std::string gizli_metin, SharedAppState& state);

// Both outboxes taken out of AppState under one write lock; none when the lock is poisoned.
struct PendingWork {
    std::vector<PendingNotification> notifications;
    std::vector<PendingAck> acks;
};
std::optional<PendingWork> take_pending(SharedAppState& state);

}  // namespace pelmaris::shell
