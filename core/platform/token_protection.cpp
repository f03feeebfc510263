/*
 * Turns a token into storable text and back. Sealing puts a random nonce in front of the secretbox
 * output, encodes both as Base64 and prepends the prefix and version. Opening removes these layers
 * in reverse and gives nothing at the first that does not fit, while a value without the prefix
 * passes through as it stands.
 */
#include "core/platform/token_protection.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "core/platform/sodium_init.h"

namespace pelmaris::platform {

namespace {

constexpr std::string_view kVersion1 = "v1$";
constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL;

}  // namespace

std::string protect_token(const SecretKey& key, std::string_view token) {
    require_sodium();
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                      token.size());
    unsigned char* nonce = sealed.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    // An empty view may have no storage; the library still wants a valid pointer.
    static const unsigned char nothing = 0;
    const auto* message =
        token.empty() ? &nothing : reinterpret_cast<const unsigned char*>(token.data());
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES, message, token.size(), nonce,
                          key.data());

    // The length macro counts the terminating NUL, which the resize below drops. An empty token
    // seals to 24 + 16 = 40 bytes, so the buffer is 57 characters and the text 56.
    std::string encoded(sodium_base64_ENCODED_LEN(sealed.size(), kBase64), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), sealed.data(), sealed.size(), kBase64);
    encoded.resize(std::strlen(encoded.c_str()));

    std::string stored;
    stored.reserve(kProtectedTokenPrefix.size() + kVersion1.size() + encoded.size());
    stored.append(kProtectedTokenPrefix).append(kVersion1).append(encoded);
    return stored;
}

bool is_protected_token(std::string_view stored) {
    return stored.starts_with(kProtectedTokenPrefix);
}

std::optional<std::string> unprotect_token(const SecretKey& key, std::string_view stored) {
    if (!is_protected_token(stored)) return std::string(stored);
    std::string_view rest = stored.substr(kProtectedTokenPrefix.size());
    if (!rest.starts_with(kVersion1)) return std::nullopt;
    rest.remove_prefix(kVersion1.size());

    require_sodium();
    // An upper bound for the decoded size: 56 characters give 56 / 4 * 3 + 3 = 45, enough for 40
    // bytes.
    std::vector<unsigned char> sealed(rest.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // With no ignore list and no end pointer, a single foreign character fails the whole decoding.
    if (sodium_base642bin(sealed.data(), sealed.size(), rest.data(), rest.size(), nullptr, &length,
                          nullptr, kBase64) != 0) {
        return std::nullopt;
    }
    constexpr std::size_t overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Shorter input would make the subtractions below wrap around. Exactly 40 bytes is valid and
    // opens to an empty token.
    if (length < overhead) return std::nullopt;

    std::string token(length - overhead, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(token.data()),
                                   sealed.data() + crypto_secretbox_NONCEBYTES,
                                   length - crypto_secretbox_NONCEBYTES, sealed.data(),
                                   key.data()) != 0) {
        return std::nullopt;
    }
    return token;
}

std::optional<std::string> unprotect_token(const TokenKeys& keys, std::string_view stored) {
    // A clear value already returns here, so the other keys see only protected text that this key
    // did not open.
    if (auto token = unprotect_token(keys.sealing, stored)) return token;
    for (const SecretKey& key : keys.others) {
        if (auto token = unprotect_token(key, stored)) return token;
    }
    return std::nullopt;
}

}  // namespace pelmaris::platform
