/*
 * Feeds a table of cases to root_without_sandbox_refusal and checks that a refusal comes back just
 * for root with the sandbox left on, and that its text is usable.
 */
#include "host/qt/root_sandbox.h"

#include <gtest/gtest.h>

namespace pelmaris::qt {
namespace {

struct RootCase {
    const char* name;
    bool root;
    // nullopt is a variable that is not set; an empty QString is one set to nothing, which the
    // table still expects to lift the refusal.
    std::optional<QString> disable_sandbox;
    const char* chromium_flags;
    bool refused;
};

class RootWithoutSandbox : public ::testing::TestWithParam<RootCase> {};

TEST_P(RootWithoutSandbox, RefusedOnlyAsRootWithTheSandboxOn) {
    const auto& c = GetParam();
    const auto refusal =
        root_without_sandbox_refusal(c.root, c.disable_sandbox, QString::fromUtf8(c.chromium_flags));
    EXPECT_EQ(refusal.has_value(), c.refused);
    if (refusal) {
        // One line that names the cause and the setting that helps.
        EXPECT_EQ(refusal->find('\n'), std::string::npos);
        EXPECT_NE(refusal->find("root"), std::string::npos);
        EXPECT_NE(refusal->find("QTWEBENGINE_DISABLE_SANDBOX=1"), std::string::npos);
    }
}

// "--no-sandboxes" must not pass for the flag, so a substring search would fail here; the double
// space in the last row must not hide the real one.
INSTANTIATE_TEST_SUITE_P(
    Table, RootWithoutSandbox,
    ::testing::Values(
        RootCase{"UserNeedsNothing", false, std::nullopt, "", false},
        RootCase{"RootWithNothing", true, std::nullopt, "", true},
        RootCase{"RootWithOtherFlags", true, std::nullopt, "--disable-gpu --no-sandboxes", true},
        RootCase{"RootWithTheVariable", true, QStringLiteral("1"), "", false},
        RootCase{"RootWithTheVariableEmpty", true, QString(), "", false},
        RootCase{"RootWithTheFlag", true, std::nullopt, "--disable-gpu  --no-sandbox", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace pelmaris::qt
