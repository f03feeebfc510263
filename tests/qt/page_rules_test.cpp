#include "host/qt/page_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "host/qt/assets.h"

namespace pelmaris::qt {

void PrintTo(const AppRequest& request, std::ostream* out) {
    static const char* const kKinds[] = {"refused", "channel packet", "file"};
    *out << kKinds[static_cast<int>(request.kind)] << " " << request.channel;
}

namespace {

using Feature = QWebEnginePage::Feature;

struct NavigationCase {
    const char* url;
    bool main_frame;
    bool allowed;
};

class Navigation : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(Navigation, OnlyOurPageIsShown) {
    const auto& c = GetParam();
    EXPECT_EQ(navigation_allowed(QUrl(QString::fromUtf8(c.url)), c.main_frame), c.allowed) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Navigation,
    ::testing::Values(NavigationCase{"pelmaris://app/index.html", true, true},
                      NavigationCase{"pelmaris://app/index.html?dil=en#x", true, true},
                      NavigationCase{"pelmaris://app/", false, true},
                      NavigationCase{"PELMARIS://APP/index.html", true, true},
                      NavigationCase{"https://app/index.html", true, false},
                      NavigationCase{"http://127.0.0.1:8080/", true, false},
                      NavigationCase{"https://example.com/", false, false},
                      NavigationCase{"pelmaris://app.example.com/index.html", true, false},
                      NavigationCase{"pelmaris://evil/index.html", true, false},
                      NavigationCase{"pelmaris://app:8080/index.html", true, false},
                      NavigationCase{"pelmaris://user@app/index.html", true, false},
                      NavigationCase{"virazav://localhost/abc", true, false},
                      NavigationCase{"file:///etc/passwd", true, false},
                      NavigationCase{"data:text/html,<b>x</b>", true, false},
                      NavigationCase{"javascript:alert(1)", true, false},
                      NavigationCase{"about:blank", true, false},
                      NavigationCase{"about:blank", false, true}));

struct PullCase {
    const char* url;
    std::optional<std::uint64_t> channel;
};

class ChannelPull : public ::testing::TestWithParam<PullCase> {};

TEST_P(ChannelPull, OnlyOurOriginAndAWholeChannelNumber) {
    const auto& c = GetParam();
    EXPECT_EQ(channel_of_pull(QUrl(QString::fromUtf8(c.url))), c.channel) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChannelPull,
    ::testing::Values(PullCase{"pelmaris://app/bridge/channel/1", 1},
                      PullCase{"pelmaris://app/bridge/channel/42?n=7", 42},
                      PullCase{"pelmaris://app/bridge/channel/2147483647", 2147483647},
                      PullCase{"pelmaris://app/bridge/channel/2147483648", std::nullopt},
                      PullCase{"pelmaris://app/bridge/channel/99999999999", std::nullopt},
                      PullCase{"pelmaris://app/bridge/channel/0", std::nullopt},
                      PullCase{"pelmaris://app/bridge/channel/07", std::nullopt},
                      PullCase{"pelmaris://app/bridge/channel/-1", std::nullopt},
                      PullCase{"pelmaris://app/bridge/channel/1x", std::nullopt},
                      PullCase{"pelmaris://app/bridge/channel/1/2", std::nullopt},
                      PullCase{"pelmaris://app/bridge/channel/", std::nullopt},
                      PullCase{"pelmaris://app/bridge/channel/1#x", std::nullopt},
                      PullCase{"pelmaris://app/index.html", std::nullopt},
                      PullCase{"pelmaris://evil/bridge/channel/1", std::nullopt},
                      PullCase{"pelmaris://app:8080/bridge/channel/1", std::nullopt},
                      PullCase{"https://app/bridge/channel/1", std::nullopt},
                      PullCase{"virazav://localhost/bridge/channel/1", std::nullopt}));

struct RouteCase {
    const char* method;
    const char* url;
    const char* initiator;
    AppRequest expected;
};

void PrintTo(const RouteCase& c, std::ostream* out) {
    *out << c.method << " " << c.url << " from \"" << c.initiator << "\"";
}

class AppRequestRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(AppRequestRoute, PacketsOnlyForOurPageAndOnlyByGet) {
    const auto& c = GetParam();
    const QUrl url(QString::fromUtf8(c.url));
    const AppRequest route =
        route_app_request(QByteArray(c.method), url, QUrl(QString::fromUtf8(c.initiator)));
    EXPECT_EQ(route, c.expected) << c.method << " " << c.url << " from " << c.initiator;
    // A malformed channel path falls through to the files, where nothing answers it.
    if (route.kind == AppRequest::Kind::File && url.path().startsWith(QStringLiteral("/bridge/"))) {
        EXPECT_FALSE(find_asset(url.path().toStdString())) << c.url;
    }
}

constexpr AppRequest kRefused{};
constexpr AppRequest kFile{AppRequest::Kind::File, 0};
constexpr AppRequest packet_of(std::uint64_t channel, std::uint64_t received) {
    return {AppRequest::Kind::ChannelPacket, channel, received};
}

INSTANTIATE_TEST_SUITE_P(
    Table, AppRequestRoute,
    ::testing::Values(
        RouteCase{"GET", "pelmaris://app/bridge/channel/3?received=0", "pelmaris://app",
                  packet_of(3, 0)},
        RouteCase{"GET", "pelmaris://app/bridge/channel/3?received=9", "pelmaris://app/",
                  packet_of(3, 9)},
        RouteCase{"GET", "pelmaris://app/bridge/channel/3?received=9007199254740991",
                  "pelmaris://app", packet_of(3, 9007199254740991ULL)},
        // A packet request must say how many packets the page received, and nothing else.
        RouteCase{"GET", "pelmaris://app/bridge/channel/3", "pelmaris://app", kRefused},
        RouteCase{"GET", "pelmaris://app/bridge/channel/3?n=9", "pelmaris://app", kRefused},
        RouteCase{"GET", "pelmaris://app/bridge/channel/3?received=", "pelmaris://app", kRefused},
        RouteCase{"GET", "pelmaris://app/bridge/channel/3?received=09", "pelmaris://app", kRefused},
        RouteCase{"GET", "pelmaris://app/bridge/channel/3?received=-1", "pelmaris://app", kRefused},
        RouteCase{"GET", "pelmaris://app/bridge/channel/3?received=+1", "pelmaris://app", kRefused},
        RouteCase{"GET", "pelmaris://app/bridge/channel/3?received=%201", "pelmaris://app",
                  kRefused},
        RouteCase{"GET", "pelmaris://app/bridge/channel/3?received=1&x=2", "pelmaris://app",
                  kRefused},
        RouteCase{"GET", "pelmaris://app/bridge/channel/3?received=9007199254740992",
                  "pelmaris://app", kRefused},
        RouteCase{"GET", "pelmaris://app/index.html", "pelmaris://app", kFile},
        RouteCase{"GET", "pelmaris://app/index.html", "", kFile},
        // Another origin's request, or one no page started, gets no packet.
        RouteCase{"GET", "pelmaris://app/bridge/channel/3?received=0", "https://example.com",
                  kRefused},
        RouteCase{"GET", "pelmaris://app/bridge/channel/3?received=0", "pelmaris://evil", kRefused},
        RouteCase{"GET", "pelmaris://app/bridge/channel/3?received=0", "pelmaris://app:1",
                  kRefused},
        RouteCase{"GET", "pelmaris://app/bridge/channel/3?received=0", "virazav://localhost",
                  kRefused},
        RouteCase{"GET", "pelmaris://app/bridge/channel/3?received=0", "", kRefused},
        RouteCase{"GET", "pelmaris://app/bridge/channel/3?received=0", "null", kRefused},
        // Only GET, only the app host.
        RouteCase{"POST", "pelmaris://app/bridge/channel/3?received=0", "pelmaris://app", kRefused},
        RouteCase{"PUT", "pelmaris://app/index.html", "pelmaris://app", kRefused},
        RouteCase{"get", "pelmaris://app/bridge/channel/3?received=0", "pelmaris://app", kRefused},
        RouteCase{"GET", "pelmaris://evil/bridge/channel/3?received=0", "pelmaris://app", kRefused},
        RouteCase{"GET", "pelmaris://evil/index.html", "pelmaris://app", kRefused},
        // Malformed channel paths are no packet requests.
        RouteCase{"GET", "pelmaris://app/bridge/channel/0", "pelmaris://app", kFile},
        RouteCase{"GET", "pelmaris://app/bridge/channel/03", "pelmaris://app", kFile},
        RouteCase{"GET", "pelmaris://app/bridge/channel/3/4", "pelmaris://app", kFile},
        RouteCase{"GET", "pelmaris://app/bridge/channel/3x", "pelmaris://app", kFile},
        RouteCase{"GET", "pelmaris://app/bridge/channel/", "pelmaris://app", kFile},
        RouteCase{"GET", "pelmaris://app/bridge/channel/2147483648", "pelmaris://app", kFile},
        RouteCase{"GET", "pelmaris://app/bridge/channel/3#x", "pelmaris://app", kFile},
        RouteCase{"GET", "pelmaris://app/bridge/../bridge/channel/x", "pelmaris://app", kFile}));

struct PermissionCase {
    const char* origin;
    const char* page;
    Feature feature;
    bool granted;
};

class Permission : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(Permission, CaptureOnlyForOurOrigin) {
    const auto& c = GetParam();
    EXPECT_EQ(permission_granted(QUrl(QString::fromUtf8(c.origin)), QUrl(QString::fromUtf8(c.page)),
                                 c.feature),
              c.granted)
        << c.origin << " on " << c.page << " feature " << static_cast<int>(c.feature);
}

constexpr const char* kOurs = "pelmaris://app";
constexpr const char* kPage = "pelmaris://app/index.html";

INSTANTIATE_TEST_SUITE_P(
    Table, Permission,
    ::testing::Values(
        PermissionCase{kOurs, kPage, QWebEnginePage::MediaAudioCapture, true},
        PermissionCase{kOurs, kPage, QWebEnginePage::MediaVideoCapture, true},
        PermissionCase{kOurs, kPage, QWebEnginePage::MediaAudioVideoCapture, true},
        PermissionCase{kOurs, kPage, QWebEnginePage::DesktopVideoCapture, true},
        PermissionCase{kOurs, kPage, QWebEnginePage::DesktopAudioVideoCapture, true},
        PermissionCase{"pelmaris://app/", kPage, QWebEnginePage::MediaAudioCapture, true},
        // Every other permission is denied, even for our page.
        PermissionCase{kOurs, kPage, QWebEnginePage::Geolocation, false},
        PermissionCase{kOurs, kPage, QWebEnginePage::Notifications, false},
        PermissionCase{kOurs, kPage, QWebEnginePage::MouseLock, false},
        // Other origins, or our origin asking while another page is shown.
        PermissionCase{"https://example.com", kPage, QWebEnginePage::MediaAudioCapture, false},
        PermissionCase{"http://127.0.0.1:8080", kPage, QWebEnginePage::MediaVideoCapture, false},
        PermissionCase{"https://app", kPage, QWebEnginePage::DesktopVideoCapture, false},
        PermissionCase{"pelmaris://evil", kPage, QWebEnginePage::MediaAudioCapture, false},
        PermissionCase{"pelmaris://app:1", kPage, QWebEnginePage::MediaAudioCapture, false},
        PermissionCase{"virazav://localhost", kPage, QWebEnginePage::MediaAudioCapture, false},
        PermissionCase{kOurs, "https://example.com/", QWebEnginePage::MediaAudioCapture, false},
        PermissionCase{kOurs, "about:blank", QWebEnginePage::DesktopVideoCapture, false},
        PermissionCase{"", "", QWebEnginePage::MediaAudioCapture, false}));

}  // namespace
}  // namespace pelmaris::qt
