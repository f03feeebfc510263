#pragma once
// Verification of minisign signatures (Ed25519, plain or BLAKE2b-prehashed) with libsodium.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pelmaris::updater {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

// A public key given as base64 of the whole two-line key file ("untrusted comment: ..." and the
// key line), as the configuration holds it.
base::Result<MinisignKey, std::string> parse_public_key_setting(std::string_view setting);
// The key line of a key file (the second line), base64.
base::Result<MinisignKey, std::string> parse_public_key_line(std::string_view line);

// Checks `signature_file` (the four-line text of a .minisig file) over `message` and the
// trusted comment's global signature. Gives the trusted comment (without its "trusted comment: "
// prefix).
base::Result<std::string, std::string> verify_minisign(const MinisignKey& key,
                                                       std::string_view message,
                                                       std::string_view signature_file);

}  // namespace pelmaris::updater
