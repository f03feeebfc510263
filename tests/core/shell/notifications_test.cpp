/*
 * Checks how desktop notifications are worded and tracked: the title and body built for a message,
 * the preferences written to the shared state, the id that a channel's next notification replaces,
 * and the thinning of a queue to one entry per channel. The wording and queue tests are single
 * calls compared with literals. The preference and replace tests run a sequence on one object, so
 * each step starts from what the one before left, and reordering the steps changes the expected
 * values.
 */
#include "core/shell/notifications.h"

#include <gtest/gtest.h>

#include <functional>

namespace pelmaris::shell {
namespace {

std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

struct PreviewCase {
    // Becomes the gtest name suffix, so it must be unique in the list and made of ASCII letters
    // and digits.
    const char* name;
    std::string text;
    std::string body;
};

class PreviewBodyTest : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(PreviewBodyTest, FirstLineCutAt140Characters) {
    const auto& c = GetParam();
    EXPECT_EQ(notification_preview("Ali", std::nullopt, c.text, PreviewText::Include).body, c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewBodyTest,
    ::testing::Values(
        PreviewCase{"Exactly140", repeat("a", 140), repeat("a", 140)},
        PreviewCase{"Of141", repeat("a", 141), repeat("a", 140) + "\u2026"},
        PreviewCase{"TwoByteLettersCountAsCharacters", repeat("\u00e7", 150),
                    repeat("\u00e7", 140) + "\u2026"},
        PreviewCase{"FourByteScalars", repeat("\U0001F600", 141),
                    repeat("\U0001F600", 140) + "\u2026"},
        PreviewCase{"TwoByte140Unchanged", repeat("\u00e7", 140), repeat("\u00e7", 140)},
        PreviewCase{"CrLfEndsTheLine", "a\r\nb", "a"}, PreviewCase{"LoneCrIsKept", "a\rb", "a\rb"},
        PreviewCase{"TrailingCrWithoutLfIsKept", "a\r", "a\r"},
        PreviewCase{"LeadingLfGivesEmpty", "\nsecond", ""},
        PreviewCase{"SecondLineIgnoredForLength", "kisa\n" + repeat("b", 300), "kisa"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(NotificationPreviewTest, TitleHasTheLocationAfterAMiddleDot) {
    EXPECT_EQ(
        notification_preview("Ali", std::string_view("Sunucu #genel"), "x", PreviewText::Include)
            .title,
        "Ali \u00B7 Sunucu #genel");
    // Without a location the separator goes too, leaving the bare name.
    EXPECT_EQ(notification_preview("Ali", std::nullopt, "x", PreviewText::Include).title, "Ali");
}

TEST(NotificationPreviewTest, HiddenTextGivesAnEmptyBody) {
    EXPECT_EQ(notification_preview("Ali", std::nullopt, "gizli", PreviewText::Hide).body, "");
}

TEST(NotificationPrefsTest, PreferencesAreStoredInvertedAndPoisonChangesNothing) {
    SharedAppState state;
    set_notification_prefs(false, false, "Yeni mesaj", state);
    // The callback copies the fields into a tuple, so the comparison works on values and holds no
    // reference into the state.
    auto read = state.read([](const AppState& s) {
        return std::tuple(s.notifications_off, s.content_hidden, s.hidden_text);
    });
    EXPECT_EQ(read.value(), std::tuple(true, true, std::string("Yeni mesaj")));

    // The empty text must overwrite "Yeni mesaj", not be taken as "leave it as it is".
    set_notification_prefs(true, true, "", state);
    read = state.read([](const AppState& s) {
        return std::tuple(s.notifications_off, s.content_hidden, s.hidden_text);
    });
    EXPECT_EQ(read.value(), std::tuple(false, false, std::string()));

    state.poison();
    set_notification_prefs(false, false, "x", state);  // must not throw
    EXPECT_TRUE(state.is_poisoned());
}


// The host's side of the replace rule: which id a channel's next notification replaces.
TEST(ShownNotificationsTest, AKeysNextNotificationReplacesTheOneItHasOnTheDesktop) {
    struct Step {
        const char* what;
        std::function<void(ShownNotifications&)> act;
        // 0 means there is nothing to replace.
        std::uint32_t c1;  // to_replace("c1") after the step
        std::uint32_t c2;
    };
    const Step steps[] = {
        {"nothing shown yet", [](ShownNotifications&) {}, 0, 0},
        {"c1 shown as 7", [](ShownNotifications& n) { n.shown("c1", 7); }, 7, 0},
        {"c1 replaced keeps 7", [](ShownNotifications& n) { n.shown("c1", 7); }, 7, 0},
        {"c2 has its own", [](ShownNotifications& n) { n.shown("c2", 8); }, 7, 8},
        {"another id closed", [](ShownNotifications& n) { n.closed(99); }, 7, 8},
        {"c1's closed by the user", [](ShownNotifications& n) { n.closed(7); }, 0, 8},
        {"c1 new as 9", [](ShownNotifications& n) { n.shown("c1", 9); }, 9, 8},
        {"the service gives c2's id to c1", [](ShownNotifications& n) { n.shown("c1", 8); }, 8, 0},
        {"a service answering 0 keeps nothing", [](ShownNotifications& n) { n.shown("c1", 0); }, 0,
         0},
    };
    // One object lives through all steps. When c1 is given id 8, which c2 held, c2 drops to 0,
    // because an id belongs to one key at a time.
    ShownNotifications shown;
    for (const auto& step : steps) {
        step.act(shown);
        EXPECT_EQ(shown.to_replace("c1"), step.c1) << step.what;
        EXPECT_EQ(shown.to_replace("c2"), step.c2) << step.what;
    }
}

TEST(LatestPerChannelTest, KeepsEachChannelsNewestInTheOrderOfThoseNewest) {
    // Order follows the position of each channel's last entry: c1 at index 2, c3 at 3, c2 at 4,
    // hence A2, C1, B2.
    const std::vector<PendingNotification> queued = {
        {"A", "1", "c1"}, {"B", "1", "c2"}, {"A", "2", "c1"}, {"C", "1", "c3"}, {"B", "2", "c2"}};
    EXPECT_EQ(latest_per_channel(queued),
              (std::vector<PendingNotification>{{"A", "2", "c1"}, {"C", "1", "c3"}, {"B", "2", "c2"}}));
    EXPECT_TRUE(latest_per_channel({}).empty());
}

}  // namespace
}  // namespace pelmaris::shell
