/*
 * Reads and writes the token key as a raw file, and decides which of two stores supplies the key
 * in use. obtain_token_keys asks both stores first, logs one that fails instead of giving up, and
 * generates a key only when neither returned one. A new key is returned only after a store has
 * accepted it, so callers do not seal tokens with a key that was never saved.
 */
#include "core/platform/secret_store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/base/log.h"
#include "core/platform/data_directory.h"
#include "core/platform/libsecret_store.h"
#include "core/platform/sodium_init.h"

namespace pelmaris::platform {

namespace {

std::string system_text(int code) {
    return std::error_code(code, std::system_category()).message();
}

// Closes a file descriptor when it goes out of scope.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded (a failed close can mean lost data).
    bool close() {
        const int fd = fd_;
        // Cleared first so that the destructor does not close again: Linux frees the number even
        // when close fails, and another file may have it by then.
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

}  // namespace

base::Result<std::optional<SecretKey>, std::string> KeyFileSecretStore::get_key() {
    FileDescriptor file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT) return std::optional<SecretKey>();
        return base::err(fmt::format("anahtar dosyasi okunamadi: {}", system_text(errno)));
    }
    // One byte more than a key, so that a longer file is noticed.
    std::array<std::uint8_t, kSecretKeySize + 1> buffer{};
    std::size_t filled = 0;
    // A read may return less than asked, so this repeats until end of file or 33 bytes. An empty
    // file ends with 0 and a 40-byte file with 33, and both fail the size check.
    while (filled < buffer.size()) {
        const ssize_t got = ::read(file.get(), buffer.data() + filled, buffer.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            return base::err(fmt::format("anahtar dosyasi okunamadi: {}", system_text(errno)));
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled != kSecretKeySize) {
        sodium_memzero(buffer.data(), buffer.size());
        return base::err(fmt::format("anahtar dosyasi bozuk: {} bayt", filled));
    }
    SecretKey key{};
    std::copy_n(buffer.begin(), kSecretKeySize, key.begin());
    sodium_memzero(buffer.data(), buffer.size());
    return std::optional<SecretKey>(key);
}

base::Result<void, std::string> KeyFileSecretStore::put_key(const SecretKey& key) {
    // The file is named: the user is the one who can mend it.
    auto failed = [this](int code) {
        return base::err(
            fmt::format("anahtar dosyasi yazilamadi: {}: {}", path_.string(), system_text(code)));
    };
    if (path_.has_parent_path()) {
        if (auto made = create_private_directories(path_.parent_path()); !made) {
            return base::err(
                fmt::format("anahtar dosyasi yazilamadi: {}: {}", path_.string(), made.error()));
        }
    }
    // Placed beside the final file so that the rename stays in one directory and replaces the old
    // key in a single step.
    const std::filesystem::path temporary = path_.string() + ".yeni";
    // O_NOFOLLOW makes the open fail when the temporary name is a symbolic link, so the key is not
    // written through it.
    FileDescriptor file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.get() < 0) return failed(errno);
    // A leftover temporary file keeps its old mode through O_CREAT; make it private first.
    if (::fchmod(file.get(), 0600) != 0) return failed(errno);
    std::size_t written = 0;
    while (written < key.size()) {
        const ssize_t put = ::write(file.get(), key.data() + written, key.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return failed(errno);
        written += static_cast<std::size_t>(put);
    }
    // The bytes are forced to disk and the descriptor closed before the rename, so the final name
    // is not given to contents that failed to be written.
    if (::fsync(file.get()) != 0) return failed(errno);
    if (!file.close()) return failed(errno);
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
        // Saved first because unlink may overwrite errno.
        const int code = errno;
        ::unlink(temporary.c_str());
        return failed(code);
    }
    return {};
}

SecretKey random_secret_key() {
    // libsodium has to be initialised before its random generator is used.
    require_sodium();
    SecretKey key{};
    randombytes_buf(key.data(), key.size());
    return key;
}

base::Result<TokenKeys, std::string> obtain_token_keys(SecretStore& preferred,
                                                       SecretStore& fallback) {
    auto in_preferred = preferred.get_key();
    if (!in_preferred) {
        base::log_linef("[core] gizli depo kullanilamiyor, anahtar dosyasina donuluyor: {}",
                        in_preferred.error());
    }
    auto in_fallback = fallback.get_key();
    if (!in_fallback) {
        // An unreadable or damaged key cannot open the saved tokens anyway; a new key replaces it
        // when it is needed, and the sessions sealed with the old one then read as absent.
        base::log_linef("[core] anahtar dosyasi kullanilamadi: {}", in_fallback.error());
    }
    // The Result tells whether the store could be read, the optional inside it whether a key was
    // there.
    const bool preferred_has = in_preferred && *in_preferred;
    const bool fallback_has = in_fallback && *in_fallback;
    if (preferred_has) {
        TokenKeys keys{.sealing = **in_preferred, .others = {}};
        // With K1 in the preferred store and K2 in the fallback, K1 seals and K2 goes to `others`;
        // if both hold K1, `others` stays empty.
        if (fallback_has && **in_fallback != keys.sealing) keys.others.push_back(**in_fallback);
        return keys;
    }
    // The key is used from where it lies and is not copied into the preferred store.
    if (fallback_has) return TokenKeys{.sealing = **in_fallback, .others = {}};

    const SecretKey key = random_secret_key();
    // A preferred store that failed to read is not tried for writing, which spares a second wait
    // on one that timed out. The fallback is written even if reading it failed.
    if (in_preferred) {
        auto stored = preferred.put_key(key);
        if (stored) return TokenKeys{.sealing = key, .others = {}};
        base::log_linef("[core] anahtar gizli depoya yazilamadi: {}", stored.error());
    }
    if (auto stored = fallback.put_key(key); !stored) return base::err(std::move(stored).error());
    return TokenKeys{.sealing = key, .others = {}};
}

base::Result<TokenKeys, std::string> obtain_token_keys(
    const std::filesystem::path& data_directory) {
    LibsecretSecretStore desktop;
    KeyFileSecretStore file(data_directory / kKeyFileName);
    return obtain_token_keys(desktop, file);
}

}  // namespace pelmaris::platform
