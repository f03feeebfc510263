/*
 * Checks the small rules that the record readers share: ids, image hashes, member defaults,
 * initials, times and ranks. Most tests run a table of inputs through one function and print the
 * input when a row fails. The tables lean on the edges, such as the last number that fits, one
 * character too few or a value of the wrong JSON type. Unusable input gives nullopt, zero, an
 * empty text or a default, depending on the rule.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cwctype>
#include <optional>
#include <string>

#include "core/server/records_rules.h"
#include "core/server/records_servers.h"
#include "tests/core/server/readers_fixture.h"

namespace pelmaris::server {
namespace {

using testing::kHash;
using testing::kUpperHash;
using testing::parse;

struct IdCase {
    const char* json;
    std::optional<std::string> signed_rule;    // json_id_string
    std::optional<std::string> unsigned_rule;  // json_unsigned_id_string
    // The strictest of the three rules: numbers are not accepted at all.
    std::optional<std::string> string_rule;    // string ids, seen through read_channel
};

TEST(RecordIds, EachRuleAcceptsItsOwnJsonTypes) {
    const std::optional<std::string> none;
    // The rows around 9223372036854775807 mark where the signed rule ends and only the unsigned
    // one goes on. 2.0 and 1e3 are whole numbers in value, but JSON parsing makes them floating
    // point, so no rule takes them. An empty string passes all three.
    const IdCase cases[] = {
        {R"("42")", "42", "42", "42"},
        {R"("")", "", "", ""},
        {R"("not digits")", "not digits", "not digits", "not digits"},
        {R"(42)", "42", "42", none},
        {R"(0)", "0", "0", none},
        {R"(-7)", "-7", none, none},
        {R"(-9223372036854775808)", "-9223372036854775808", none, none},
        {R"(9223372036854775807)", "9223372036854775807", "9223372036854775807", none},
        {R"(9223372036854775808)", none, "9223372036854775808", none},
        {R"(18446744073709551615)", none, "18446744073709551615", none},
        {R"(2.0)", none, none, none},
        {R"(1e3)", none, none, none},
        {R"(true)", none, none, none},
        {R"(null)", none, none, none},
        {R"(["1"])", none, none, none},
        {R"({"id":"1"})", none, none, none},
    };
    for (const auto& c : cases) {
        const auto value = parse(c.json);
        EXPECT_EQ(json_id_string(value), c.signed_rule) << c.json;
        EXPECT_EQ(json_unsigned_id_string(value), c.unsigned_rule) << c.json;
        // The raw JSON text is placed in an object as its id, so each row reaches read_channel
        // with its type unchanged.
        const auto channel = read_channel(parse(std::string(R"({"id":)") + c.json + "}"));
        // A channel that could not be read becomes nullopt, which makes the result comparable with
        // the other two rules.
        EXPECT_EQ(channel ? std::optional<std::string>(channel->id) : std::nullopt, c.string_rule)
            << c.json;
    }
}

TEST(RecordIds, IntegersBuiltInCodeReadLikeParsedOnes) {
    // Boost keeps small non-negative integers built in code as uint64; they are still ids.
    EXPECT_EQ(json_id_string(testing::json::value(std::uint64_t{5})), "5");
    EXPECT_EQ(json_unsigned_id_string(testing::json::value(std::int64_t{5})), "5");
    // The sign of the value decides and not its stored type: the signed 5 above is accepted, -5 is
    // not.
    EXPECT_EQ(json_unsigned_id_string(testing::json::value(std::int64_t{-5})), std::nullopt);
}

TEST(RecordIds, IdListsSkipWhatTheirRuleRejects) {
    const auto mixed = parse(R"(["a", 1, -2, 18446744073709551615, 1.5, null, true, {}, ""])");
    // The signed rule drops 18446744073709551615 because it is too large, but keeps -2; the
    // unsigned rule below does the reverse. Neither stops at a bad element.
    EXPECT_EQ(read_id_list(&mixed), (std::vector<std::string>{"a", "1", "-2", ""}));
    EXPECT_EQ(read_unsigned_id_list(mixed),
              (std::vector<std::string>{"a", "1", "18446744073709551615", ""}));

    const auto object = parse(R"({"0":"1"})");
    // This reader takes a pointer, so a member that is absent can be passed on as null and gives
    // an empty list.
    EXPECT_TRUE(read_id_list(nullptr).empty());
    EXPECT_TRUE(read_id_list(&object).empty());
    EXPECT_TRUE(read_unsigned_id_list(object).empty());
    EXPECT_TRUE(read_unsigned_id_list(parse(R"("1")")).empty());
}

struct MessageIdCase {
    const char* text;
    // 0 stands both for the id "0" and for a text that cannot be read.
    std::uint64_t number;
};

TEST(MessageIds, ReadAsUnsigned64WithUnreadableAsZero) {
    // The whole text must be digits with at most one plus sign in front. Blanks are not skipped,
    // leading zeros are harmless, and a number too large for 64 bits gives 0 instead of wrapping
    // around.
    const MessageIdCase cases[] = {
        {"0", 0},
        {"42", 42},
        {"+42", 42},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", 0},  // overflow
        {"99999999999999999999", 0},
        {"", 0},
        {"+", 0},
        {"-1", 0},
        {"12a", 0},
        {" 12", 0},
        {"12 ", 0},
        {"++1", 0},
        {"١٢", 0},  // Arabic-Indic digits are not ASCII digits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_id_number(c.text), c.number) << '"' << c.text << '"';
    }
}

TEST(MessageIds, CompareByNumberNotByText) {
    EXPECT_TRUE(message_id_less("9", "10"));  // as texts "10" < "9"
    EXPECT_FALSE(message_id_less("10", "9"));
    // These two lie on either side of the signed 64-bit limit, so a signed comparison would get
    // them wrong.
    EXPECT_TRUE(message_id_less("9223372036854775807", "9223372036854775808"));  // beyond i64
    // "+5" and "5" are the same number, so neither is less than the other, as sorting requires.
    EXPECT_FALSE(message_id_less("+5", "5"));
    EXPECT_FALSE(message_id_less("5", "+5"));
    EXPECT_TRUE(message_id_less("garbage", "1"));  // unreadable counts as 0
    EXPECT_FALSE(message_id_less("0", "garbage"));
}

TEST(ImageHashes, OnlySixtyFourLowerCaseHexCharacters) {
    const std::string hash(kHash);
    EXPECT_TRUE(is_image_hash(hash));
    // Sixty-four zeros pass because only the form is checked, not whether such an image exists.
    EXPECT_TRUE(is_image_hash(std::string(64, '0')));
    EXPECT_FALSE(is_image_hash(kUpperHash));
    EXPECT_FALSE(is_image_hash(hash.substr(0, 63)));
    EXPECT_FALSE(is_image_hash(hash + "0"));
    EXPECT_FALSE(is_image_hash(""));
    EXPECT_FALSE(is_image_hash(hash.substr(0, 63) + "g"));
    EXPECT_FALSE(is_image_hash(hash.substr(0, 63) + "F"));
    // The letter "é" takes two bytes in UTF-8, so 62 + 2 gives the right length and only the check
    // of each character refuses it.
    EXPECT_FALSE(is_image_hash(hash.substr(0, 62) + "é"));  // 64 bytes, 63 characters
    EXPECT_FALSE(is_image_hash(" " + hash.substr(1)));
}

TEST(ImageHashes, UrlAppendsTheHashAsTheWholePath) {
    EXPECT_EQ(image_url(kHash), std::string(kImageUrlBase) + std::string(kHash));
    // The function does not check its argument, so callers that need a valid hash must test it
    // first.
    EXPECT_EQ(image_url("x"), std::string(kImageUrlBase) + "x");
}

// The strict readers accept only a valid hash. The lenient ones pass on any string, and both kinds
// refuse values that are not strings.
TEST(ImageHashes, StrictAndLenientMemberRules) {
    const auto object =
        parse(std::string(R"({"good":")") + std::string(kHash) + R"(","upper":")" +
              std::string(kUpperHash) + R"(","short":"abc","empty":"","number":1})");
    const std::string good_url = image_url(kHash);

    EXPECT_EQ(read_image_url_strict(object, "good"), good_url);
    EXPECT_EQ(read_image_hash_strict(object, "good"), std::string(kHash));
    EXPECT_EQ(read_image_url_lenient(object, "good"), good_url);
    EXPECT_EQ(read_image_hash_lenient(object, "good"), std::string(kHash));

    for (const char* key : {"upper", "short", "empty"}) {
        EXPECT_EQ(read_image_url_strict(object, key), "") << key;
        EXPECT_EQ(read_image_hash_strict(object, key), std::nullopt) << key;
        // For the empty string the lenient address is the bare base and not an empty text, so an
        // empty result cannot be used to detect it.
        EXPECT_EQ(read_image_url_lenient(object, key), image_url(object.at(key).get_string()))
            << key;
        EXPECT_EQ(read_image_hash_lenient(object, key), std::string(object.at(key).get_string()))
            << key;
    }
    // A number and a missing member give the same result under both rules.
    for (const char* key : {"number", "missing"}) {
        EXPECT_EQ(read_image_url_strict(object, key), "") << key;
        EXPECT_EQ(read_image_url_lenient(object, key), "") << key;
        EXPECT_EQ(read_image_hash_strict(object, key), std::nullopt) << key;
        EXPECT_EQ(read_image_hash_lenient(object, key), std::nullopt) << key;
    }
}

TEST(MemberFields, TextDefaultAndFlagRules) {
    const auto object =
        parse(R"({"text":"a","empty":"","number":1,"null":null,"yes":true,"no":false,"one":1})");
    EXPECT_EQ(read_text_field(object, "text", TextKind::Label), "a");
    EXPECT_EQ(read_text_field(object, "empty", TextKind::Label), "");
    EXPECT_EQ(read_text_field(object, "number", TextKind::Label), "");
    EXPECT_EQ(read_text_field(object, "missing", TextKind::Label), "");
    EXPECT_EQ(read_text_or(object, "empty", "?", TextKind::Label), "");  // an empty string is kept
    // The default replaces null, other types and missing members, but not a string that is present
    // and empty.
    EXPECT_EQ(read_text_or(object, "null", "?", TextKind::Label), "?");
    EXPECT_EQ(read_text_or(object, "number", "?", TextKind::Label), "?");
    EXPECT_EQ(read_text_or(object, "missing", "?", TextKind::Label), "?");
    EXPECT_TRUE(read_flag(object, "yes"));
    EXPECT_FALSE(read_flag(object, "no"));
    // Only a JSON true sets the flag; the number 1 and a non-empty text do not count.
    EXPECT_FALSE(read_flag(object, "one"));
    EXPECT_FALSE(read_flag(object, "text"));
    EXPECT_FALSE(read_flag(object, "missing"));
    // A value that is not an object has no members.
    EXPECT_EQ(read_text_or(parse(R"(["text"])"), "text", "d", TextKind::Label), "d");
}

struct InitialCase {
    const char* name;
    const char* initial;
};

// Shared by two tests, so the same table runs under the default locale and under a Turkish one.
void expect_initials() {
    // The initial can be longer than one character: "ß" becomes "SS". Characters without an upper
    // case, such as a digit or a blank, stay as they are. Invisible direction marks and joiners in
    // front are skipped, and a name with nothing else gives "?". A byte that is not valid UTF-8
    // shows as the replacement character. That literal is split because "\xFF" would otherwise
    // take the "a" of "ali" as another hex digit.
    const InitialCase cases[] = {
        {"", "?"},
        {"ali", "A"},
        {"ismail", "I"},  // never the Turkish dotted İ
        {"ılgın", "I"},
        {"şule", "Ş"},
        {"ßtraße", "SS"},
        {"ŉame", "ʼN"},
        {"Zeynep", "Z"},
        {"😀abc", "😀"},
        {"1abc", "1"},
        {" ali", " "},
        {"\u202E"
         "ali",
         "A"},  // a direction override in front
        {"\u2067\u200D"
         "mert",
         "M"},            // an isolate and a joiner
        {"\u202E", "?"},  // nothing visible at all
        {"\xFF"
         "ali",
         "\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(initial_of(c.name), c.initial) << '"' << c.name << '"';
    }
}

TEST(InitialOf, FirstCharacterUpperCasedByRootRules) {
    expect_initials();
}

TEST(InitialOf, TurkishProcessLocaleChangesNothing) {
    // Passing null only asks for the current locale. The result is copied because a later
    // setlocale call may overwrite the text it points to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // setlocale returns null and changes nothing when the Turkish locale is not installed.
    if (std::setlocale(LC_ALL, "tr_TR.UTF-8")) {
        // The locale is live: the C library now upper-cases "i" the Turkish way.
        EXPECT_EQ(std::towupper(L'i'), L'\u0130');
    } else {
        // Without the locale installed, still check the C.UTF-8 path rather than skip silently.
        std::setlocale(LC_ALL, "C.UTF-8");
    }
    expect_initials();
    // The locale belongs to the whole process, so it is put back for the tests that run
    // afterwards.
    std::setlocale(LC_ALL, previous.c_str());
}

struct TimeCase {
    const char* text;
    // Milliseconds since the start of 1970 in UTC, negative for earlier times.
    std::optional<std::int64_t> ms;
};

TEST(Rfc3339, ReadsTimesOffsetsAndFractions) {
    // The offset is subtracted: midnight at +03:00 is 1704067200000 - 10800000 = 1704056400000. A
    // fraction is added even before 1970, so half a second after -1000 is -500. Fields outside
    // their range carry over: month 13 of 2023 is January 2024, day 0 of March 2024 is 29
    // February, and hour -1 is one hour before midnight.
    const TimeCase cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:00z", 0},  // lower-case zone letter is fine
        {"1970-01-01T00:00:00.5Z", 500},
        {"1970-01-01T00:00:00.05Z", 50},
        {"1970-01-01T00:00:00.123456Z", 123},  // cut, not rounded
        {"1970-01-01T00:00:00.999999999z", 999},
        {"1970-01-01T00:00:00.Z", 0},
        {"2024-02-29T12:34:56.789+03:00", 1709199296789},
        {"2024-02-29T12:34:56-05:30", 1709229896000},
        {"2024-01-01T00:00:00+03:00", 1704056400000},
        {"2024-01-01T00:00:00-00:00", 1704067200000},
        {"2000-02-29T23:59:59Z", 951868799000},
        // Before 1970 and before year 1.
        {"1969-12-31T23:59:59Z", -1000},
        {"1969-12-31T23:59:59.5Z", -500},
        {"1900-01-01T00:00:00Z", -2208988800000},
        {"0001-01-01T00:00:00Z", -62135596800000},
        {"-001-03-01T00:00:00Z", -62193657600000},
        // Fields are not range checked; they carry over.
        {"2023-13-01T00:00:00Z", 1704067200000},
        {"2024-03-00T00:00:00Z", 1709164800000},
        {"2016-12-31T23:59:60Z", 1483228800000},  // a leap second reads as the next minute
        {"2024-01-01T24:00:00Z", 1704153600000},
        {"2024-+1-01T00:00:00Z", 1704067200000},  // signed fields
        {"2024-01-01T-1:00:00Z", 1704063600000},
        // Text after the zone is ignored; the byte between offset hours and minutes is not read.
        {"2024-01-01T00:00:00Zjunk", 1704067200000},
        {"2024-01-01T00:00:00Z\xFF", 1704067200000},
        {"2024-01-01T00:00:00+03x00", 1704056400000},
        {"2024-01-01T00:00:00+03:00:99", 1704056400000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_rfc3339_ms(c.text), c.ms) << c.text;
    }
}

TEST(Rfc3339, RejectsMalformedTexts) {
    // Each row breaks one part of the layout: the separators, the digits, the fraction or the
    // zone. In "+0300" the byte after the hours is skipped like a colon, so the minutes would
    // start at the last "0" and need one more character than there is.
    const char* const cases[] = {
        "",
        "2024-01-01T00:00:00",        // no zone (19 bytes)
        "2024-01-01T00:00:00.123",    // fraction but no zone
        "2024-01-01T00:00:00.",       // nothing after the dot
        "2024-01-01t00:00:00Z",       // lower-case t
        "2024-01-01 00:00:00Z",       // blank for T
        "2024/01/01T00:00:00Z",       // wrong separators
        "2024-01-01T00-00-00Z",       //
        "2024-01-01T00:00:00X",       // unknown zone designator
        "2024-01-01T00:00:00+",       // offset cut short
        "2024-01-01T00:00:00+0300",   // no colon: minutes would lie past the end
        "2024-01-01T00:00:00+03:0",   //
        "2024-01-01T00:00:00+03:0x",  // offset minutes not digits
        "2024-01-01T00:00:00+ab:00",  //
        "2024-0a-01T00:00:00Z",       // field not digits
        "2024- 1-01T00:00:00Z",       // blank inside a field
        "2024-+-01T00:00:00Z",        // signs only
        "2024-01-01T00:00:+Z0Z",      //
        "20x4-01-01T00:00:00Z",       //
        "2024-01-01T00:00:00.5 Z",    // blank before the zone
        "\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92-01-01T00:00:00Z",  // full-width digits
    };
    for (const char* text : cases) {
        EXPECT_EQ(parse_rfc3339_ms(text), std::nullopt) << text;
    }
}

// A smaller number means a higher rank.
TEST(RankTiers, TiersAreExactAndCaseSensitive) {
    EXPECT_EQ(role_tier("owner"), 0);
    EXPECT_EQ(role_tier("admin"), 1);
    EXPECT_EQ(role_tier("moderator"), 2);
    // Unknown names, other letter case and stray blanks all fall to tier 3, so a misspelt rank
    // gives no extra rights.
    for (const char* other : {"member", "", "Owner", "ADMIN", " admin", "moderator ", "guest"}) {
        EXPECT_EQ(role_tier(other), 3) << other;
    }
}

// The arguments are the tier of the one who offers, the rank now held and the rank offered. The
// offered rank needs a larger tier number than the first argument and must differ from the held
// one.
TEST(RankTiers, OfferOnlyLowerRanksThatDiffer) {
    // An admin may offer moderator and member ranks, never admin or owner.
    EXPECT_TRUE(can_offer_rank(1, "member", "moderator"));
    EXPECT_TRUE(can_offer_rank(1, "moderator", "member"));
    // "admin" is tier 1, which is not larger than the offerer's own 1, so one's own rank cannot be
    // handed out.
    EXPECT_FALSE(can_offer_rank(1, "member", "admin"));
    EXPECT_FALSE(can_offer_rank(1, "member", "owner"));
    EXPECT_FALSE(can_offer_rank(1, "moderator", "moderator"));  // already held
    // An owner has tier 0, so admin with tier 1 is allowed.
    EXPECT_TRUE(can_offer_rank(0, "member", "admin"));
    // "guest" is an unknown rank and so has tier 3, which is not larger than 3.
    EXPECT_FALSE(can_offer_rank(3, "member", "guest"));  // tier 3 offers nothing
    // Both names are tier 3, which is below a moderator's 2, and they differ in one letter's case,
    // so the offer counts as a change.
    EXPECT_TRUE(can_offer_rank(2, "Member", "member"));  // byte comparison of ranks
}

}  // namespace
}  // namespace pelmaris::server
