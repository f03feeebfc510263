/*
 * Draws random bytes from OpenSSL and writes them as hex or decimal digits, and hashes bytes with
 * SHA-256; a failed OpenSSL call throws std::runtime_error, so no caller goes on with unfilled
 * bytes.
 */
#include "tests/testserver/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>
#include <vector>

namespace pelmaris::testserver {
namespace {

// High half of the byte first: 0x3f gives '3', then 'f'.
std::string to_hex(const unsigned char* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0f]);
    }
    return out;
}

std::vector<unsigned char> random_bytes(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    return bytes;
}

}  // namespace

std::string random_hex(std::size_t bytes) {
    const auto data = random_bytes(bytes);
    return to_hex(data.data(), data.size());
}

std::string random_digits(std::size_t count) {
    std::string out;
    // Skipped bytes can leave a round short. For 6 digits with one byte of 252, the first round
    // gives 5 and a second fills the last place, its spare bytes ignored.
    while (out.size() < count) {
        // Bytes of 250 and above are skipped so every digit is equally likely.
        for (unsigned char byte : random_bytes(count)) {
            // 250 is 25 times 10, so each digit has 25 byte values; 137 gives '7'.
            if (byte < 250 && out.size() < count) out.push_back(static_cast<char>('0' + byte % 10));
        }
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
        1) {
        throw std::runtime_error("EVP_Digest failed");
    }
    // The buffer has room for the largest digest; only the `length` bytes written, 32 for SHA-256,
    // are turned into hex.
    return to_hex(digest.data(), length);
}

}  // namespace pelmaris::testserver
