#include "core/base/unicode.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace pelmaris::base {
namespace {

struct TrimCase {
    std::string input;
    std::string expected;
};

TEST(Unicode, TrimRemovesEveryWhiteSpaceKindAtBothEnds) {
    const TrimCase cases[] = {
        {"", ""},
        {"   ", ""},
        {"  ad  ", "ad"},
        {"\t\n\r\v\fad", "ad"},
        {"\u00A0ad\u00A0", "ad"},              // no-break space
        {"\u3000\u2003ad\u2028\u2029", "ad"},  // ideographic, em space, line/paragraph separators
        {"\u0085ad", "ad"},                    // next line
        {"a  b", "a  b"},                      // inner white space stays
        {"\u200Bad\u200B", "\u200Bad\u200B"},  // zero-width space is not White_Space
        {"\uFEFFad", "\uFEFFad"},              // nor is the byte-order mark
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_white_space(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(Unicode, ScalarLengthCountsCodePointsNotBytes) {
    EXPECT_EQ(scalar_length(""), 0u);
    EXPECT_EQ(scalar_length("abc"), 3u);
    EXPECT_EQ(scalar_length("şğü"), 3u);
    EXPECT_EQ(scalar_length("😀"), 1u);
    EXPECT_EQ(scalar_length("👍🏽"), 2u);  // emoji plus skin-tone modifier
    EXPECT_EQ(scalar_length("a\xFF"
                            "b"),
              3u);
}

TEST(Unicode, UpperCaseUsesRootRulesEvenUnderTurkishLocale) {
    // The process locale must not matter; try to switch it to Turkish if the system has it.
    std::setlocale(LC_ALL, "tr_TR.UTF-8");
    EXPECT_EQ(to_upper_root("i"), "I");
    EXPECT_EQ(to_upper_root("ı"), "I");
    EXPECT_EQ(to_upper_root("straße"), "STRASSE");
    EXPECT_EQ(to_upper_root("çağrı"), "ÇAĞRI");
    EXPECT_EQ(to_lower_root("I"), "i");
    std::setlocale(LC_ALL, "C");
}

TEST(Unicode, PureAsciiTextMapsAsTheFullRulesDo) {
    // Text with a non-ASCII letter goes the whole way through ICU; pure ASCII may not, and must
    // come out the same.
    for (int c = 0; c < 0x80; ++c) {
        const std::string ascii(1, static_cast<char>(c));
        EXPECT_EQ(to_upper_root(ascii + "é"), to_upper_root(ascii) + "É") << c;
        EXPECT_EQ(to_lower_root(ascii + "É"), to_lower_root(ascii) + "é") << c;
    }
    EXPECT_EQ(to_upper_root("Ali Veli-42"), "ALI VELI-42");
    EXPECT_EQ(to_lower_root("Ali Veli-42"), "ali veli-42");
}

TEST(Unicode, FirstScalarKeepsWholeSequences) {
    EXPECT_EQ(first_scalar(""), "");
    EXPECT_EQ(first_scalar("ömer"), "ö");
    EXPECT_EQ(first_scalar("😀x"), "😀");
    EXPECT_EQ(first_scalar("\xFFx"), "\uFFFD");
}

TEST(Unicode, InvalidUtf8IsReplacedNotDropped) {
    EXPECT_EQ(to_valid_utf8("ok"), "ok");
    EXPECT_EQ(to_valid_utf8("a\xC3"
                            "b"),
              "a\uFFFDb");
    // An encoded surrogate is three invalid bytes, as a browser decodes it.
    EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");
}

}  // namespace
}  // namespace pelmaris::base
