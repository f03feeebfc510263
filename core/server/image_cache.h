#pragma once
// The disk cache of images: one file per image in the cache directory, named by the SHA-256
// digest of its bytes and checked against it on every read. Files are written whole to a
// private temporary file and renamed into place, so a reader never sees half an image.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pelmaris::server {

// The cache directory inside the application data directory.
inline constexpr std::string_view kImageCacheDirectoryName = "gorseller";

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// True when the digest of the bytes is exactly the expected text.
bool digest_matches(std::string_view bytes, std::string_view expected_hash);

// The cached bytes when the file exists, can be read, matches its hash and is a PNG, JPEG, GIF
// or WebP image. Any other file is deleted (with a log line) and reads as missing.
std::optional<std::string> read_cached_image(const std::filesystem::path& cache_directory,
                                             std::string_view hash);

// Stores downloaded bytes, already checked against their hash, under it. A failed step writes
// its log line and stores nothing. Files are created 0600, the directory 0700.
void store_cached_image(const std::filesystem::path& cache_directory, std::string_view hash,
                        std::string_view bytes);

}  // namespace pelmaris::server
