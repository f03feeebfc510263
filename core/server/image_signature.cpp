/*
 * Compares the opening bytes with fixed signatures and gives the media type of the one that fits.
 */
#include "core/server/image_signature.h"

namespace pelmaris::server {

using namespace std::string_view_literals;

std::optional<std::string_view> image_type_of(std::string_view bytes) {
    // Input shorter than a signature never matches it, so empty or cut-off bytes reach the
    // nullopt.
    if (bytes.starts_with("\x89PNG\r\n\x1a\n"sv)) return "image/png";
    if (bytes.starts_with("\xff\xd8\xff"sv)) return "image/jpeg";
    if (bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv)) return "image/gif";
    // RIFF, the container's length, then the form type.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv)
        return "image/webp";
    return std::nullopt;
}

}  // namespace pelmaris::server
