/*
 * Writes minisign key and signature files with libsodium, so that tests can sign manifests of
 * their own. A Signer fixes its key pair and key id on construction and does not change
 * afterwards. Key and signature lines share one layout, base64 over two algorithm letters, the
 * eight-byte key id and the payload. A signature verifies only against the key setting of the same
 * Signer.
 */
#pragma once
// A release key for tests: signs like minisign does (the format is checked against the tool's
// own signatures in minisign_test.cpp).

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace pelmaris::updater {

inline std::string base64_of(const unsigned char* bytes, std::size_t size) {
    // The length libsodium reports includes the terminating zero: 3 bytes give 5, of which 4 are
    // text.
    std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

inline std::string base64_of(std::string_view text) {
    return base64_of(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// The configuration's form of a key: base64 of the whole key file.
inline std::string public_key_setting(std::string_view key_file) {
    return base64_of(key_file);
}

class Signer {
  public:
    // Makes a new random key each time, so a second Signer can stand for a stranger's key.
    Signer() {
        // Must come before the other libsodium calls. It gives 1 when the library was already
        // initialised, so only a negative result is a failure.
        if (sodium_init() < 0) throw std::runtime_error("libsodium");
        crypto_sign_keypair(public_key_.data(), secret_key_.data());
        randombytes_buf(key_id_.data(), key_id_.size());
    }

    // A key made from a fixed seed, so that another process can check what it signs.
    Signer(const std::array<unsigned char, crypto_sign_SEEDBYTES>& seed,
           const std::array<unsigned char, 8>& key_id)
        : key_id_(key_id) {
        if (sodium_init() < 0) throw std::runtime_error("libsodium");
        // The same seed gives the same key pair; the key id is not derived from it and has to be
        // passed alike as well.
        crypto_sign_seed_keypair(public_key_.data(), secret_key_.data(), seed.data());
    }

    // The key line holds 2 + 8 + 32 = 42 bytes, which make 56 base64 characters. Its letters are
    // "Ed" for both ways of signing; the choice shows in the signature line alone. The finished
    // file is then encoded once more as the setting.
    std::string key_setting() const {
        std::vector<unsigned char> line = {'E', 'd'};
        line.insert(line.end(), key_id_.begin(), key_id_.end());
        line.insert(line.end(), public_key_.begin(), public_key_.end());
        return public_key_setting("untrusted comment: minisign public key\n" +
                                  base64_of(line.data(), line.size()) + "\n");
    }

    // A .minisig file over `message` with this trusted comment; prehashed like the tool's default.
    std::string sign(std::string_view message, std::string_view trusted_comment,
                     bool prehashed = true) const {
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        const auto* data = reinterpret_cast<const unsigned char*>(message.data());
        // The prehashed form signs the 64-byte BLAKE2b digest, the plain form the message bytes
        // themselves.
        if (prehashed) {
            std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
            crypto_generichash(digest.data(), digest.size(), data, message.size(), nullptr, 0);
            crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(),
                                 secret_key_.data());
        } else {
            crypto_sign_detached(signature.data(), nullptr, data, message.size(),
                                 secret_key_.data());
        }
        // The second letter tells the verifier whether to hash the message first, so it must agree
        // with the branch above. With the 64-byte signature the line holds 74 bytes, or 100 base64
        // characters.
        std::vector<unsigned char> line = {'E', static_cast<unsigned char>(prehashed ? 'D' : 'd')};
        line.insert(line.end(), key_id_.begin(), key_id_.end());
        line.insert(line.end(), signature.begin(), signature.end());

        // The global signature covers the raw signature bytes followed by the comment text,
        // without the line's prefix, the letters or the key id. This binds the comment to this one
        // signature, so neither can be exchanged alone.
        std::vector<unsigned char> global_input(signature.begin(), signature.end());
        global_input.insert(global_input.end(), trusted_comment.begin(), trusted_comment.end());
        std::array<unsigned char, crypto_sign_BYTES> global{};
        crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(),
                             secret_key_.data());
        return "untrusted comment: signature from test key\n" +
               base64_of(line.data(), line.size()) +
               "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
               base64_of(global.data(), global.size()) + "\n";
    }

  private:
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
    std::array<unsigned char, 8> key_id_{};
};

}  // namespace pelmaris::updater
