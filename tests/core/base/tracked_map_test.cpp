// A tracked map tells which keys changed since one of its stamps, or that it cannot tell.

#include "core/base/tracked_map.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pelmaris::base {
namespace {

// A log of four entries, so that a few changes overflow it.
using Map = TrackedMap<std::map<std::string, int>, 4>;
using Set = TrackedMap<std::set<std::string>, 4>;
using Keys = std::multiset<std::string>;

// Collects the visited keys in a multiset, so a key told twice counts twice and the order of the
// visits does not matter. An empty result means that nothing changed; nullopt means that the map
// cannot tell. Callers must keep the two apart.
template <class Tracked>
std::optional<Keys> changes_since(const Tracked& map, std::uint64_t since) {
    Keys keys;
    const bool told =
        map.each_change_since(since, [&](const std::string& key) { keys.insert(key); });
    if (!told) {
        EXPECT_TRUE(keys.empty()) << "nothing is visited when it cannot tell";
        return std::nullopt;
    }
    return keys;
}

// Two of the log's four entries are already used in the map this gives. Every call builds a map
// with equal contents but a history of its own.
Map filled() {
    Map map;
    map.edit("a") = 1;
    map.edit("b") = 2;
    return map;
}

TEST(TrackedMap, TellsTheKeysChangedSinceAStampOrThatItCannot) {
    struct Case {
        const char* name;
        std::function<void(Map&)> change;
        std::optional<Keys> expected;  // none: cannot tell
        std::map<std::string, int> value;
    };
    const Case cases[] = {
        {"nothing changed", [](Map&) {}, Keys{}, {{"a", 1}, {"b", 2}}},
        {"a value edited", [](Map& m) { m.edit("a") = 5; }, Keys{"a"}, {{"a", 5}, {"b", 2}}},
        {"a key added", [](Map& m) { m.edit("c") = 3; }, Keys{"c"}, {{"a", 1}, {"b", 2}, {"c", 3}}},
        {"a key edited twice",
         [](Map& m) {
             // Each call to edit is a change of its own, so "a" is told twice. The second call
             // works on what the first left: 5 + 1 = 6.
             m.edit("a") = 5;
             m.edit("a") += 1;
         },
         Keys{"a", "a"},
         {{"a", 6}, {"b", 2}}},
        {"a key erased", [](Map& m) { EXPECT_EQ(m.erase("b"), 1u); }, Keys{"b"}, {{"a", 1}}},
        {"an absent key erased: nothing changed",
         [](Map& m) { EXPECT_EQ(m.erase("z"), 0u); },
         Keys{},
         {{"a", 1}, {"b", 2}}},
        {"a key erased and added again",
         [](Map& m) {
             // The erase and the new edit are not merged into one change, although "a" is present
             // before and after.
             m.erase("a");
             m.edit("a") = 7;
         },
         Keys{"a", "a"},
         {{"a", 7}, {"b", 2}}},
        {"a present key edited only if present",
         [](Map& m) { *m.edit_if_present("b") = 9; },
         Keys{"b"},
         {{"a", 1}, {"b", 9}}},
        {"an absent key edited only if present: nothing changed",
         [](Map& m) { EXPECT_EQ(m.edit_if_present("z"), nullptr); },
         Keys{},
         {{"a", 1}, {"b", 2}}},
        {"as many changes as the log holds",
         [](Map& m) {
             // Four edits just fill the log. The older entries from the setup are pushed out,
             // which does no harm because they lie before the stamp.
             for (const char* key : {"a", "b", "c", "d"}) m.edit(key) = 0;
         },
         Keys{"a", "b", "c", "d"},
         {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}}},
        {"one change more than the log holds",
         [](Map& m) {
             // The fifth edit pushes out the entry for "a". The map then tells nothing at all
             // rather than the four keys it still knows.
             for (const char* key : {"a", "b", "c", "d", "e"}) m.edit(key) = 0;
         },
         std::nullopt,
         {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}, {"e", 0}}},
        {"assigned whole",
         [](Map& m) {
             // A whole assignment is not broken down into keys: "b" is gone, but the map does not
             // name it.
             m = std::map<std::string, int>{{"a", 1}};
         },
         std::nullopt,
         {{"a", 1}}},
        {"assigned whole to the same value",
         [](Map& m) {
             // The old and new contents are not compared, so even an equal value ends the history.
             m = std::map<std::string, int>{{"a", 1}, {"b", 2}};
         },
         std::nullopt,
         {{"a", 1}, {"b", 2}}},
        {"copied over from another map",
         [](Map& m) { m = filled(); },
         std::nullopt,
         {{"a", 1}, {"b", 2}}},
        {"moved over from another map",
         [](Map& m) {
             // The extra key shows that the contents do move over, while stamps taken from m
             // before the move get no answer.
             Map other = filled();
             other.edit("c") = 3;
             m = std::move(other);
         },
         std::nullopt,
         {{"a", 1}, {"b", 2}, {"c", 3}}},
        {"moved away", [](Map& m) { const Map taken = std::move(m); }, std::nullopt, {}},
        {"cleared", [](Map& m) { m.clear(); }, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // Changes before the stamp are never told.
        Map map = filled();
        // Writes the value "a" already has, so the contents stay as filled() made them, but the
        // log gains an entry right before the stamp. Telling one change too many would show up as
        // an extra "a".
        map.edit("a") = 1;
        const std::uint64_t since = map.stamp();
        c.change(map);
        EXPECT_EQ(changes_since(map, since), c.expected) << c.name;
        EXPECT_EQ(map, c.value) << c.name;
        // Both a told key and "cannot tell" count as a change. Only the empty set requires the
        // stamp to stay, so an equal stamp can be read as "nothing happened".
        const bool changed = !c.expected || !c.expected->empty();
        EXPECT_EQ(map.stamp() != since, changed) << c.name << ": the stamp moves with a change";
        // Once caught up, nothing more is told.
        EXPECT_EQ(changes_since(map, map.stamp()), Keys{}) << c.name;
    }
}

TEST(TrackedMap, AnswersForEachOfItsStampsTheLogStillReaches) {
    Map map;
    // stamps[i] is the stamp after i edits; stamps[0] belongs to the still empty map.
    std::vector<std::uint64_t> stamps{map.stamp()};
    for (const char* key : {"a", "b", "c", "d", "e", "f"}) {
        map.edit(key) = 1;
        stamps.push_back(map.stamp());
    }
    // The log holds the last four changes: c, d, e, f.
    EXPECT_EQ(changes_since(map, stamps[0]), std::nullopt);
    // Answering from here would need the change of "b", which the log has dropped. One stamp later
    // all four needed entries are still held.
    EXPECT_EQ(changes_since(map, stamps[1]), std::nullopt);
    EXPECT_EQ(changes_since(map, stamps[2]), (Keys{"c", "d", "e", "f"}));
    EXPECT_EQ(changes_since(map, stamps[3]), (Keys{"d", "e", "f"}));
    EXPECT_EQ(changes_since(map, stamps[5]), Keys{"f"});
    EXPECT_EQ(changes_since(map, stamps[6]), Keys{});
}

TEST(TrackedMap, AnswersOnlyForItsOwnStamps) {
    Map map = filled();
    Map other = filled();
    // The order matters: this stamp is taken first, then the other map's edit, then this map's, so
    // that the other's stamp falls between two of this map's.
    const std::uint64_t mine = map.stamp();
    other.edit("x") = 1;
    map.edit("c") = 3;
    // Stamps are unique in the process: another map's stamp between two of mine names none of
    // my states.
    EXPECT_EQ(changes_since(map, other.stamp()), std::nullopt);
    EXPECT_EQ(changes_since(map, 0), std::nullopt);
    // A stamp from the future is refused too, and not taken for "nothing changed since".
    EXPECT_EQ(changes_since(map, map.stamp() + 1000), std::nullopt);
    EXPECT_EQ(changes_since(map, mine), Keys{"c"});
    // A copy starts a history of its own.
    const Map copy = map;
    // Equality looks at the contents alone, whatever the two histories are.
    EXPECT_EQ(copy, map);
    EXPECT_EQ(changes_since(copy, mine), std::nullopt);
    EXPECT_EQ(changes_since(copy, copy.stamp()), Keys{});
    // Being copied costs the source nothing: its own stamps still get their answers.
    EXPECT_EQ(changes_since(map, mine), Keys{"c"});
}

TEST(TrackedMap, ASetNotesOnlyTheKeysThatCameOrWent) {
    Set set;
    EXPECT_TRUE(set.insert("s1"));
    const std::uint64_t since = set.stamp();
    // Inserting a key that is present must not move the stamp, or readers would look for a change
    // that is not there.
    EXPECT_FALSE(set.insert("s1"));
    EXPECT_EQ(set.stamp(), since);
    EXPECT_TRUE(set.insert(std::string_view("s2")));
    EXPECT_EQ(set.erase("s1"), 1u);
    EXPECT_EQ(set.erase("s1"), 0u);
    // "s1" is told because it went and "s2" because it came. The log names the key but not the
    // direction, so a reader has to look the key up in the set.
    EXPECT_EQ(changes_since(set, since), (Keys{"s1", "s2"}));
    EXPECT_EQ(set, (std::set<std::string>{"s2"}));
    EXPECT_TRUE(set.contains("s2"));
    EXPECT_FALSE(set.contains("s1"));
}

}  // namespace
}  // namespace pelmaris::base
