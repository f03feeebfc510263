#include "core/shell/notifications.h"

#include <gtest/gtest.h>

namespace pelmaris::shell {
namespace {

std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

struct PreviewCase {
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
    EXPECT_EQ(notification_preview("Ali", std::nullopt, "x", PreviewText::Include).title, "Ali");
}

TEST(NotificationPreviewTest, HiddenTextGivesAnEmptyBody) {
    EXPECT_EQ(notification_preview("Ali", std::nullopt, "gizli", PreviewText::Hide).body, "");
}

TEST(NotificationPrefsTest, PreferencesAreStoredInvertedAndPoisonChangesNothing) {
    SharedAppState state;
    set_notification_prefs(false, false, "Yeni mesaj", state);
    auto read = state.read([](const AppState& s) {
        return std::tuple(s.notifications_off, s.content_hidden, s.hidden_text);
    });
    EXPECT_EQ(read.value(), std::tuple(true, true, std::string("Yeni mesaj")));

    set_notification_prefs(true, true, "", state);
    read = state.read([](const AppState& s) {
        return std::tuple(s.notifications_off, s.content_hidden, s.hidden_text);
    });
    EXPECT_EQ(read.value(), std::tuple(false, false, std::string()));

    state.poison();
    set_notification_prefs(false, false, "x", state);  // must not throw
    EXPECT_TRUE(state.is_poisoned());
}

}  // namespace
}  // namespace pelmaris::shell
