// A key held on X11 arrives as release-and-press pairs with one time each; what goes on to the
// page is one press, its repeats and one release, whether or not Qt saw the pairs.
#include "host/qt/key_repeat_pairs.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace pelmaris::qt {
namespace {

constexpr std::uint32_t kEnter = 36;
constexpr std::uint32_t kSpace = 65;

struct Event {
    bool press;
    std::uint32_t keycode;
    std::uint64_t time;
    bool still_down;  // releases: the server's key state when the release is handled
};

// What the page is given for `events`, one word each: "down", "repeat", "up" ("-" for none).
std::vector<std::string> passed(const std::vector<Event>& events) {
    KeyRepeatPairs pairs;
    std::vector<std::string> out;
    for (const Event& e : events) {
        if (!e.press) {
            const bool held =
                pairs.on_release(e.keycode, e.time, e.still_down) == KeyRepeatPairs::Release::Hold;
            out.push_back(held ? "-" : "up");
            continue;
        }
        switch (pairs.on_press(e.keycode, e.time)) {
            case KeyRepeatPairs::Press::Pass:
                out.push_back("down");
                break;
            case KeyRepeatPairs::Press::AsRepeat:
                out.push_back("repeat");
                break;
            case KeyRepeatPairs::Press::AfterHeldRelease:
                out.push_back("up+down");
                break;
        }
    }
    return out;
}

struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<std::string> expected;
};

class KeyRepeatPairsTest : public ::testing::TestWithParam<Case> {};

TEST_P(KeyRepeatPairsTest, ThePageIsGivenOnePress) {
    EXPECT_EQ(passed(GetParam().events), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyRepeatPairsTest,
    ::testing::Values(
        Case{"a tap", {{true, kEnter, 10, false}, {false, kEnter, 80, false}}, {"down", "up"}},
        Case{"a held key: the repeats' pairs become repeats",
             {{true, kEnter, 10, false},
              {false, kEnter, 600, true},
              {true, kEnter, 600, false},
              {false, kEnter, 640, true},
              {true, kEnter, 640, false},
              {false, kEnter, 700, false}},
             {"down", "-", "repeat", "-", "repeat", "up"}},
        Case{"a quick second press while a release was held: the release, then the press",
             {{true, kEnter, 10, false},
              {false, kEnter, 50, true},
              {true, kEnter, 55, false},
              {false, kEnter, 90, false}},
             {"down", "-", "up+down", "up"}},
        Case{"another key held meanwhile keeps its own pairs",
             {{true, kEnter, 10, false},
              {true, kSpace, 20, false},
              {false, kSpace, 600, true},
              {false, kEnter, 600, false},
              {true, kSpace, 600, false},
              {false, kSpace, 650, false}},
             {"down", "down", "-", "up", "repeat", "up"}},
        Case{"a release already over at the server passes",
             {{true, kEnter, 10, false}, {false, kEnter, 600, false}, {true, kEnter, 600, false}},
             {"down", "up", "down"}}),
    [](const ::testing::TestParamInfo<Case>& param) {
        std::string name;
        for (const char c : std::string(param.param.name)) {
            if (std::isalnum(static_cast<unsigned char>(c))) name += c;
        }
        return name;
    });

TEST(KeyRepeatPairs, AfterTheFocusLeftNoPairIsOpen) {
    KeyRepeatPairs pairs;
    ASSERT_EQ(pairs.on_release(kEnter, 600, true), KeyRepeatPairs::Release::Hold);
    pairs.forget();
    EXPECT_EQ(pairs.on_press(kEnter, 600), KeyRepeatPairs::Press::Pass);
}

}  // namespace
}  // namespace pelmaris::qt
