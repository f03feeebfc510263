#pragma once
// The fixed minisign key of the fuzz targets and their seed corpus: public by design, never
// trusted by the program.
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "host/updater/minisign.h"

namespace pelmaris::fuzz {

inline std::array<unsigned char, crypto_sign_SEEDBYTES> fuzz_key_seed() {
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(0x5a);
    return seed;
}

inline constexpr std::array<unsigned char, 8> kFuzzKeyId{1, 2, 3, 4, 5, 6, 7, 8};

inline updater::MinisignKey fuzz_minisign_key() {
    if (sodium_init() < 0) std::abort();
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), fuzz_key_seed().data());
    updater::MinisignKey key;
    std::memcpy(key.key_id.data(), kFuzzKeyId.data(), key.key_id.size());
    std::memcpy(key.public_key.data(), public_key.data(), key.public_key.size());
    return key;
}

}  // namespace pelmaris::fuzz
