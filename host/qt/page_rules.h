#pragma once
// What the window lets a page do: which addresses it may show and which permissions it gets.
// Pure functions of the addresses, so the rules can be checked without a running web view.

#include <QUrl>
#include <QWebEnginePage>
#include <cstdint>
#include <optional>

namespace pelmaris::qt {

// Our interface's own origin: the app scheme on the app host, no port, no user info.
bool is_our_url(const QUrl& url);

// The channel whose next packet a request fetches: our origin, path "/bridge/channel/<id>" with
// a decimal id from 1 to 2^31 - 1 (the page numbers its channels as JavaScript integers).
std::optional<std::uint64_t> channel_of_pull(const QUrl& url);

// How many of the channel's packets the page received, from the request's query, which is exactly
// "received=<n>": a decimal n from 0 to 2^53 - 1 (a JavaScript integer).
std::optional<std::uint64_t> received_of_pull(const QUrl& url);

// What a request to the app scheme gets: refused outright, a channel's next packet, or the
// embedded file at its path (not found when there is none).
struct AppRequest {
    enum class Kind { Refused, ChannelPacket, File };
    Kind kind = Kind::Refused;
    std::uint64_t channel = 0;
    std::uint64_t received = 0;
    bool operator==(const AppRequest&) const = default;
};

// Only GET on the app host; packets only for a request our own page started (`initiator`) that
// says how many packets it received.
AppRequest route_app_request(const QByteArray& method, const QUrl& url, const QUrl& initiator);

// Whether the window may load `url`: our page only (plus about: inside frames, which is how
// Chromium creates empty frames).
bool navigation_allowed(const QUrl& url, bool main_frame);

// Whether a permission request is granted: microphone, camera and screen capture, only when both
// the requesting origin and the page shown are ours; everything else is denied.
bool permission_granted(const QUrl& origin, const QUrl& page_url, QWebEnginePage::Feature feature);

}  // namespace pelmaris::qt
