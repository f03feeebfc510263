/*
 * Reads minisign public keys and checks signature files against them. A configured key is
 * unwrapped from its outer base64 to a two-line file, whose second line yields the key id and the
 * Ed25519 key. Verification then checks two signatures in turn, one over the message and one over
 * the first signature joined with the trusted comment, and returns the comment only when both
 * hold. Each public function makes sure libsodium is ready before it decodes anything.
 */
#include "host/updater/minisign.h"

#include <sodium.h>

#include <optional>
#include <vector>

#include "core/platform/sodium_init.h"

namespace pelmaris::updater {
namespace {

// Gives no value unless the whole text is standard padded base64.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    // Room for the largest result plus a spare group: 56 characters give 45 bytes of room for the
    // 42 of a key line.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium reports success even when it stops early, so the end must be
    // compared with the end of the text. Otherwise trailing characters would be accepted.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// Lets files with CRLF line ends read the same as those with LF.
std::string_view trim_line_end(std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The lines of a small text file; a final newline ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the given text, which must outlive them. "a\nb\n" gives two lines,
    // while an empty line in the middle counts as a line of its own.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(trim_line_end(text.substr(0, end)));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

base::Result<MinisignKey, std::string> parse_public_key_line(std::string_view line) {
    platform::require_sodium();
    const auto bytes = decode_base64(trim_line_end(line));
    // Two bytes of algorithm, eight of key id and 32 of key: 42 in all.
    if (!bytes || bytes->size() != 2 + 8 + 32) {
        return base::err(std::string("guncelleme anahtari okunamadi"));
    }
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return base::err(std::string("guncelleme anahtari Ed25519 degil"));
    }
    MinisignKey key;
    std::copy(bytes->begin() + 2, bytes->begin() + 10, key.key_id.begin());
    std::copy(bytes->begin() + 10, bytes->end(), key.public_key.begin());
    return key;
}

base::Result<MinisignKey, std::string> parse_public_key_setting(std::string_view setting) {
    platform::require_sodium();
    const auto file = decode_base64(trim_line_end(setting));
    if (!file) return base::err(std::string("guncelleme anahtari base64 degil"));
    // The decoded bytes stay in `file` while the line views are used.
    const auto lines =
        lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
        return base::err(std::string("guncelleme anahtari iki satirlik bir anahtar dosyasi degil"));
    }
    return parse_public_key_line(lines[1]);
}

base::Result<std::string, std::string> verify_minisign(const MinisignKey& key,
                                                       std::string_view message,
                                                       std::string_view signature_file) {
    platform::require_sodium();
    const auto lines = lines_of(signature_file);
    // The lines are the untrusted comment, the signature, the trusted comment and the global
    // signature. The count must be exact, which also makes the indexing below valid.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return base::err(std::string("imza dosyasi bicimi gecersiz"));
    }
    const auto signature = decode_base64(lines[1]);
    if (!signature || signature->size() != 2 + 8 + 64) {
        return base::err(std::string("imza okunamadi"));
    }
    // "ED" marks a signature over the message's hash, "Ed" one over the message itself.
    const bool prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
    const bool plain = (*signature)[0] == 'E' && (*signature)[1] == 'd';
    if (!prehashed && !plain) return base::err(std::string("imza algoritmasi desteklenmiyor"));
    // Comparing ids first gives a signature by another key its own error instead of a plain failed
    // verification.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2)) {
        return base::err(std::string("imza baska bir anahtarla atilmis"));
    }
    // Skips the two algorithm bytes and the eight id bytes; the remaining 64 are the signature.
    const std::uint8_t* sig = signature->data() + 10;

    int verified = -1;
    if (prehashed) {
        // The unkeyed BLAKE2b digest at its full 64 bytes is what a prehashed signature covers, so
        // the length must not change.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(),
                           reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                           nullptr, 0);
        verified =
            crypto_sign_verify_detached(sig, digest.data(), digest.size(), key.public_key.data());
    } else {
        verified =
            crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(message.data()),
                                        message.size(), key.public_key.data());
    }
    if (verified != 0) return base::err(std::string("imza dogrulanamadi"));

    // The trusted comment is signed together with the signature.
    const std::string_view comment = lines[2].substr(kTrusted.size());
    const auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64) return base::err(std::string("imza okunamadi"));
    // The signed data is the raw 64 signature bytes followed by the comment without its prefix.
    // For "version:1.2.0" that is 64 + 13 = 77 bytes. This ties the comment to this one signature,
    // so it cannot be moved to another.
    std::vector<std::uint8_t> signed_comment(sig, sig + 64);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                    key.public_key.data()) != 0) {
        return base::err(std::string("imzanin guvenilen aciklamasi dogrulanamadi"));
    }
    return std::string(comment);
}

}  // namespace pelmaris::updater
