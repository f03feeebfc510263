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

TEST_P(EngineTunables, AddsTheLargeBlockRuleAndKeepsTheUsersSettings) {
    const auto& c = GetParam();
    EXPECT_EQ(web_engine_allocator_tunables(c.current), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EngineTunables,
    ::testing::Values(
        TunablesCase{"Unset", std::nullopt, "glibc.malloc.mmap_threshold=131072"},
        TunablesCase{"Empty", std::string_view(""), "glibc.malloc.mmap_threshold=131072"},
        TunablesCase{"OtherSettingsKept", std::string_view("glibc.malloc.arena_max=4"),
                     "glibc.malloc.arena_max=4:glibc.malloc.mmap_threshold=131072"},
        TunablesCase{"UsersThresholdWins",
                     std::string_view("glibc.malloc.tcache_count=0:glibc.malloc.mmap_threshold=65536"),
                     "glibc.malloc.tcache_count=0:glibc.malloc.mmap_threshold=65536"},
        TunablesCase{"ANameThatOnlyStartsAlikeIsAnother",
                     std::string_view("glibc.malloc.mmap_threshold_x=1"),
                     "glibc.malloc.mmap_threshold_x=1:glibc.malloc.mmap_threshold=131072"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace pelmaris::qt
