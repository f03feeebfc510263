#pragma once
// The interface's files, embedded brotli-compressed at build time.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelmaris::qt {

struct EmbeddedAsset {
    const char* path;  // "/index.html", "/assets/..."
    const char* mime_type;
    const unsigned char* compressed;
    std::size_t compressed_size;
};

std::span<const EmbeddedAsset> embedded_assets();

struct Asset {
    std::string mime_type;
    std::string bytes;
};

// The file at this URL path, decompressed; "/" means the start page. None when absent.
std::optional<Asset> find_asset(std::string_view path);

}  // namespace pelmaris::qt
