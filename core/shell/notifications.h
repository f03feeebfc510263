#pragma once
// Desktop notifications: the preview of a message, the user's preferences, and the hand-off of
// what the reducer and the read-marking code queued in AppState.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/shell/app_state.h"

namespace pelmaris::shell {

struct NotificationText {
    std::string title;
    std::string body;
    bool operator==(const NotificationText&) const = default;
};

// Title "author · location" (or the author alone), the author isolated when it holds direction
// controls (the location isolates its own names); body the message's first line cut at 140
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

// The newest notification of each channel, in the order of those newest ones: within one batch
// the older ones would only be replaced at once.
std::vector<PendingNotification> latest_per_channel(std::vector<PendingNotification> queued);

// The notification each key (a channel) has on the desktop, by the id the notification service
// gave it, so that the key's next one replaces it instead of adding another. Not thread-safe:
// the host keeps it on the thread that talks to the service.
class ShownNotifications {
  public:
    // The id the key's next notification replaces; 0 when it has none on the desktop.
    std::uint32_t to_replace(const std::string& key) const;
    // The service shows the key's notification under `id`.
    void shown(const std::string& key, std::uint32_t id);
    // The notification `id` left the desktop (closed by the user, expired): the key's next one
    // is a new notification.
    void closed(std::uint32_t id);

  private:
    std::unordered_map<std::string, std::uint32_t> ids_;
};

}  // namespace pelmaris::shell
