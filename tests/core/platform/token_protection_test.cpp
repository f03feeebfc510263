#include "core/platform/token_protection.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmaris::platform {
namespace {

SecretKey key_of(std::uint8_t fill) {
    SecretKey key{};
    key.fill(fill);
    return key;
}

TEST(TokenProtection, RoundTripsEveryKindOfToken) {
    const SecretKey key = random_secret_key();
    const std::string cases[] = {
        "",
        "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl",
        "token with spaces, 'quotes' and \"double quotes\"; DROP TABLE oturumlar;--",
        "ünicode İ ğ 😀",
        std::string("nul\0inside", 10),
        std::string(10000, 'x'),
        "$pelmaris$v1$not-really-protected",
    };
    for (const std::string& token : cases) {
        const std::string stored = protect_token(key, token);
        EXPECT_TRUE(is_protected_token(stored)) << token;
        EXPECT_EQ(unprotect_token(key, stored), token);
    }
}

TEST(TokenProtection, StoredFormHidesTheTokenAndUsesAFreshNonce) {
    const SecretKey key = random_secret_key();
    const std::string token = "access-token-1234567890";
    const std::string first = protect_token(key, token);
    const std::string second = protect_token(key, token);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.find(token), std::string::npos);
    EXPECT_EQ(first.find("access"), std::string::npos);
    EXPECT_TRUE(first.starts_with("$pelmaris$v1$"));
}

TEST(TokenProtection, ValuesWithoutThePrefixAreThePlainToken) {
    const SecretKey key = random_secret_key();
    for (const std::string plain : {"", "abc", "eyJhbGciOi.eyJzdWIi.sig", "pelmaris$v1$x",
                                    " $pelmaris$v1$x", "$PELMARIS$v1$x"}) {
        EXPECT_FALSE(is_protected_token(plain)) << plain;
        EXPECT_EQ(unprotect_token(key, plain), plain);
    }
}

TEST(TokenProtection, ProtectedValuesThatCannotBeOpenedGiveNothing) {
    const SecretKey key = key_of(1);
    const std::string good = protect_token(key, "secret-token");
    std::string tampered = good;
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';

    struct Case {
        const char* what;
        std::string stored;
        SecretKey key;
    };
    const Case cases[] = {
        {"another key", good, key_of(2)},
        {"a changed byte", tampered, key},
        {"cut short", good.substr(0, good.size() - 8), key},
        {"only the prefix", "$pelmaris$v1$", key},
        {"no version", "$pelmaris$", key},
        {"unknown version", "$pelmaris$v2$" + good.substr(13), key},
        {"not Base64", "$pelmaris$v1$!!!!not base64!!!!", key},
        {"too short for a nonce", "$pelmaris$v1$AAAA", key},
        {"trailing garbage", good + "#", key},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unprotect_token(c.key, c.stored), std::nullopt) << c.what;
    }
    EXPECT_EQ(unprotect_token(key, good), "secret-token");
}

}  // namespace
}  // namespace pelmaris::platform
