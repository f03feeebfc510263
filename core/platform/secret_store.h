#pragma once
// Where the key that protects saved tokens lives: the desktop secret store when one runs, else a
// file readable only by the user in the data directory. Tests use the in-memory store.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace pelmaris::platform {

inline constexpr std::size_t kSecretKeySize = 32;
using SecretKey = std::array<std::uint8_t, kSecretKeySize>;

class SecretStore {
  public:
    virtual ~SecretStore() = default;

    // The stored key; nothing when none has been stored yet; an error text when the store cannot
    // be used at all (no service, unreadable or corrupt key).
    virtual base::Result<std::optional<SecretKey>, std::string> get_key() = 0;
    virtual base::Result<void, std::string> put_key(const SecretKey& key) = 0;
};

class MemorySecretStore final : public SecretStore {
  public:
    MemorySecretStore() = default;
    explicit MemorySecretStore(const SecretKey& key) : key_(key) {}

    base::Result<std::optional<SecretKey>, std::string> get_key() override { return key_; }
    base::Result<void, std::string> put_key(const SecretKey& key) override {
        key_ = key;
        return {};
    }

  private:
    std::optional<SecretKey> key_;
};

// The key as 32 raw bytes in a 0600 file; written through a temporary file and a rename, so a
// crash never leaves half a key behind.
class KeyFileSecretStore final : public SecretStore {
  public:
    explicit KeyFileSecretStore(std::filesystem::path path) : path_(std::move(path)) {}

    base::Result<std::optional<SecretKey>, std::string> get_key() override;
    base::Result<void, std::string> put_key(const SecretKey& key) override;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The key file's name inside the data directory.
inline constexpr const char* kKeyFileName = "oturum-anahtari";

// A fresh random key.
SecretKey random_secret_key();

// The keys that protect saved tokens: new tokens are sealed with `sealing`; a saved token sealed
// with any of them (`sealing` or one of `others`) is read.
struct TokenKeys {
    SecretKey sealing{};
    std::vector<SecretKey> others;
};

// The token keys. The sealing key is the one in `preferred`, else the one in `fallback`; when
// neither has one, a new key is stored in `preferred` if it can be reached, else in `fallback`.
// Every key found in either store is kept for reading: a start whose preferred store was away
// made a key of its own, and the sessions saved under it stay readable once the store is back.
base::Result<TokenKeys, std::string> obtain_token_keys(SecretStore& preferred,
                                                       SecretStore& fallback);

// The same with the desktop secret store first and the key file of the data directory second.
base::Result<TokenKeys, std::string> obtain_token_keys(const std::filesystem::path& data_directory);

}  // namespace pelmaris::platform
