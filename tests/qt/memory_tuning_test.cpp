#include "host/qt/memory_tuning.h"

#include <gtest/gtest.h>

namespace pelmaris::qt {
namespace {

struct TunablesCase {
    const char* name;
    std::optional<std::string_view> current;
    const char* expected;
};

class EngineTunables : public ::testing::TestWithParam<TunablesCase> {};

TEST_P(EngineTunables, AddTheLargeBlockRuleAndFewHeapsAndKeepTheUsersSettings) {
    const auto& c = GetParam();
    EXPECT_EQ(web_engine_allocator_tunables(c.current), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EngineTunables,
    ::testing::Values(
        TunablesCase{"Unset", std::nullopt, "glibc.malloc.mmap_threshold=131072:glibc.malloc.arena_max=2"},
        TunablesCase{"Empty", std::string_view(""), "glibc.malloc.mmap_threshold=131072:glibc.malloc.arena_max=2"},
        TunablesCase{"OtherSettingsKept", std::string_view("glibc.malloc.tcache_count=0"),
                     "glibc.malloc.tcache_count=0:glibc.malloc.mmap_threshold=131072:glibc.malloc.arena_max=2"},
        TunablesCase{"UsersThresholdWins",
                     std::string_view("glibc.malloc.tcache_count=0:glibc.malloc.mmap_threshold=65536"),
                     "glibc.malloc.tcache_count=0:glibc.malloc.mmap_threshold=65536:glibc.malloc.arena_max=2"},
        TunablesCase{"UsersHeapCountWins", std::string_view("glibc.malloc.arena_max=8"),
                     "glibc.malloc.arena_max=8:glibc.malloc.mmap_threshold=131072"},
        TunablesCase{"UsersSettingsAllWin",
                     std::string_view("glibc.malloc.arena_max=1:glibc.malloc.mmap_threshold=65536"),
                     "glibc.malloc.arena_max=1:glibc.malloc.mmap_threshold=65536"},
        TunablesCase{"ANameThatOnlyStartsAlikeIsAnother",
                     std::string_view("glibc.malloc.mmap_threshold_x=1:glibc.malloc.arena_max_y=1"),
                     "glibc.malloc.mmap_threshold_x=1:glibc.malloc.arena_max_y=1:"
                     "glibc.malloc.mmap_threshold=131072:glibc.malloc.arena_max=2"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct FlagsCase {
    const char* name;
    std::optional<std::string_view> current;
    const char* expected;
};

class EngineFlags : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(EngineFlags, LetThePageAskForACollectionAndKeepTheUsersScriptFlags) {
    const auto& c = GetParam();
    EXPECT_EQ(web_engine_flags_with_collection(c.current), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EngineFlags,
    ::testing::Values(
        FlagsCase{"Unset", std::nullopt, "--js-flags=--expose-gc"},
        FlagsCase{"Empty", std::string_view(""), "--js-flags=--expose-gc"},
        FlagsCase{"OtherFlagsKept", std::string_view("--disable-gpu --no-sandbox"),
                  "--disable-gpu --no-sandbox --js-flags=--expose-gc"},
        FlagsCase{"UsersScriptFlagsWin", std::string_view("--disable-gpu --js-flags=--max-old-space-size=64"),
                  "--disable-gpu --js-flags=--max-old-space-size=64"},
        FlagsCase{"AFlagThatOnlyStartsAlikeIsAnother", std::string_view("--js-flags-x=1"),
                  "--js-flags-x=1 --js-flags=--expose-gc"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace pelmaris::qt
