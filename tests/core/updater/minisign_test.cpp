// Minisign verification against signatures made by the minisign tool itself, and the ways a
// signature file can be wrong.
#include "host/updater/minisign.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/updater/signer.h"

namespace pelmaris::updater {
namespace {

// Made with "minisign -G -W", then "minisign -S" (prehashed) and "minisign -S -l" (plain) over
// the message below, with the trusted comment "version:1.2.3".
constexpr std::string_view kToolKeyLine =
    "RWT5kEFI6YApXR1Y1YSws3579Tn7BdrJD7fpStjnW2UVPYeJu9igZrPP";
// These are the exact bytes that were signed. Reformatting the JSON, even by one blank, breaks
// both signatures below.
constexpr std::string_view kToolMessage = R"({"version":"1.2.3"})";
// The four lines are addressed by a zero-based index in the tests: 1 is the signature, 2 the
// trusted comment and 3 the global signature.
const std::string kToolPrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUT5kEFI6YApXcQpkpJlLpmxLOv5EIGetXCHSl7n0gJMx/DBxW8Em7kvqV05EWLgJoYUlQzgDzB+myIXd4G/"
    "NlvVVGlTUBRF8Qw=\n"
    "trusted comment: version:1.2.3\n"
    "HEwt73UUYj9ql7z5eBSpEP1SXUarnOa2pGMjqvl2tX54qTJ3EqOl6dqz4Cj23xVZZTelZJCHcv8Nh0YIgIpUCw==\n";
// Signs the message itself instead of its hash, so the verifier has to support both forms with the
// same key.
const std::string kToolPlain =
    "untrusted comment: signature from minisign secret key\n"
    "RWT5kEFI6YApXchU9R6NaN0U/zmy04L6o7zjU8fwMvqBlfcGGU6d1o8dTWdxXmspjDao2fBBO5LWHhHjo+vYHM0D/"
    "q3rMCtiFAs=\n"
    "trusted comment: version:1.2.3\n"
    "MuTgEhmRajZkgkS/KyBoxZCYVWwAn0hVqo16sy0rueYj9UvQt17ROW1F07XItA/R8NBFbMNaanoljJQ6emO0Ag==\n";

TEST(Minisign, VerifiesWhatTheToolSigned) {
    const auto key = parse_public_key_line(kToolKeyLine);
    ASSERT_TRUE(key.ok()) << key.error();
    for (const std::string* file : {&kToolPrehashed, &kToolPlain}) {
        const auto comment = verify_minisign(*key, kToolMessage, *file);
        ASSERT_TRUE(comment.ok()) << comment.error();
        // Success yields the trusted comment without its "trusted comment: " prefix, so a caller
        // can compare the text directly.
        EXPECT_EQ(*comment, "version:1.2.3");
    }
    // The key setting is the whole key file in base64.
    const auto setting = parse_public_key_setting(public_key_setting(
        "untrusted comment: minisign public key\n" + std::string(kToolKeyLine) + "\n"));
    ASSERT_TRUE(setting.ok()) << setting.error();
    EXPECT_TRUE(verify_minisign(*setting, kToolMessage, kToolPlain).ok());
}

// Copies the file line by line and swaps in the new text at the zero-based index; an index past
// the end changes nothing. The file must end with a newline, because the loop relies on finding
// one for each line.
std::string replace_line(const std::string& file, int index, const std::string& line) {
    std::string out;
    int at = 0;
    std::size_t start = 0;
    while (start < file.size()) {
        const auto end = file.find('\n', start);
        out += at == index ? line : file.substr(start, end - start);
        out += '\n';
        start = end + 1;
        ++at;
    }
    return out;
}

TEST(Minisign, RefusesEveryAlteration) {
    const auto key = parse_public_key_line(kToolKeyLine);
    ASSERT_TRUE(key.ok());
    // A random key of its own: what it signs is well formed, but does not belong to the tool's
    // key.
    const Signer other;
    struct Case {
        const char* what;
        std::string message;
        std::string file;
    };
    const Case cases[] = {
        {"message changed", R"({"version":"1.2.4"})", kToolPrehashed},
        {"message changed, plain", R"({"version":"1.2.4"})", kToolPlain},
        {"trusted comment changed", std::string(kToolMessage),
         replace_line(kToolPrehashed, 2, "trusted comment: version:9.9.9")},
        {"another key", std::string(kToolMessage), other.sign(kToolMessage, "version:1.2.3")},
        {"signature line not base64", std::string(kToolMessage),
         replace_line(kToolPlain, 1, "RWT5kEFI6YApX*")},
        {"global signature missing", std::string(kToolMessage),
         kToolPlain.substr(0, kToolPlain.rfind('\n', kToolPlain.size() - 2) + 1)},
        {"no trusted comment line", std::string(kToolMessage),
         replace_line(kToolPlain, 2, "comment: version:1.2.3")},
        {"empty", std::string(kToolMessage), ""},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(verify_minisign(*key, c.message, c.file).ok()) << c.what;
    }
}

// A setting has to pass two layers: base64 around the whole file, then a comment line and a key
// line inside it. The first two inputs are empty or fail at the outer layer, the rest decode but
// hold the wrong lines. The last one contains a good key line, so the extra third line is what
// gets it refused.
TEST(Minisign, RefusesMalformedKeySettings) {
    for (const std::string& setting :
         {std::string(""), std::string("not base64!"), public_key_setting("just one line\n"),
          public_key_setting("untrusted comment: x\nRWQshort\n"),
          public_key_setting("untrusted comment: x\n" + std::string(kToolKeyLine) + "\nextra\n")}) {
        EXPECT_FALSE(parse_public_key_setting(setting).ok()) << setting;
    }
}

}  // namespace
}  // namespace pelmaris::updater
