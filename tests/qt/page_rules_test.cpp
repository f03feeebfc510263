#include "host/qt/page_rules.h"

#include <gtest/gtest.h>

#include <optional>

namespace pelmaris::qt {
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
