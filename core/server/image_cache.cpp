#include "core/server/image_cache.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/base/log.h"
#include "core/platform/data_directory.h"
#include "core/server/image_signature.h"

namespace pelmaris::server {

namespace fs = std::filesystem;

namespace {

// Shared by every write of the process, so two writes never use one temporary name.
std::atomic<std::uint64_t> temporary_counter{0};

std::string system_text(int error_number) {
    return std::error_code(error_number, std::system_category()).message();
}

// Writes the bytes to a new private file (created or truncated). The error is the system's
// description.
std::optional<std::string> write_private_file(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return system_text(errno);
    // An existing file keeps its mode through O_TRUNC; a cache file is private whatever was there.
    (void)::fchmod(fd, 0600);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error_number = errno;
            ::close(fd);
            return system_text(error_number);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return system_text(errno);
    return std::nullopt;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
            1 ||
        length != digest.size()) {
        // Only an OpenSSL fault gets here; an empty text matches no hash.
        return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (const unsigned char byte : digest) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0x0f]);
    }
    return text;
}

bool digest_matches(std::string_view bytes, std::string_view expected_hash) {
    return sha256_hex(bytes) == expected_hash;
}

std::optional<std::string> read_cached_image(const fs::path& cache_directory,
                                             std::string_view hash) {
    const fs::path path = cache_directory / std::string(hash);
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    // Read through the stream, not its buffer: a read error (a folder in the file's place)
    // then sets badbit instead of throwing, and counts as a miss.
    std::string bytes;
    std::array<char, 64 * 1024> block{};
    while (file.read(block.data(), block.size()) || file.gcount() > 0) {
        bytes.append(block.data(), static_cast<std::size_t>(file.gcount()));
    }
    if (file.bad()) return std::nullopt;
    file.close();
    if (!digest_matches(bytes, hash)) {
        base::log_linef("[core] onbellek ozeti uyusmuyor, siliniyor: {}", hash);
    } else if (!image_type_of(bytes)) {
        // Kept by an older version, which stored any image type.
        base::log_linef("[core] onbellekteki dosya bilinen bir gorsel bicimi degil, siliniyor: {}",
                        hash);
    } else {
        return bytes;
    }
    std::error_code error;
    fs::remove(path, error);
    if (error) {
        base::log_linef("[core] bozuk onbellek dosyasi silinemedi {}: {}", hash, error.message());
    }
    return std::nullopt;
}

void store_cached_image(const fs::path& cache_directory, std::string_view hash,
                        std::string_view bytes) {
    if (auto created = platform::create_private_directories(cache_directory); !created) {
        base::log_linef("[core] onbellek dizini olusturulamadi: {}", created.error());
        return;
    }
    const std::uint64_t counter = temporary_counter.fetch_add(1);
    const fs::path temporary =
        cache_directory / fmt::format("{}.tmp.{}.{}", hash, ::getpid(), counter);
    if (auto failed = write_private_file(temporary, bytes)) {
        base::log_linef("[core] onbellek dosyasi yazilamadi {}: {}", hash, *failed);
        return;
    }
    std::error_code error;
    fs::rename(temporary, cache_directory / std::string(hash), error);
    if (error) {
        base::log_linef("[core] onbellek dosyasi tasinamadi {}: {}", hash, error.message());
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
}

}  // namespace pelmaris::server
