#pragma once
// Randomness and digests for the test server (OpenSSL underneath).

#include <cstddef>
#include <string>
#include <string_view>

namespace pelmaris::testserver {

// `bytes` random bytes as lower-case hex.
std::string random_hex(std::size_t bytes);
// `count` random decimal digits.
std::string random_digits(std::size_t count);
// SHA-256 of the bytes as 64 lower-case hex characters.
std::string sha256_hex(std::string_view bytes);

}  // namespace pelmaris::testserver
