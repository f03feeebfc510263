#pragma once
// Which image a run of bytes is, read from its first bytes. The page's engine picks its decoder
// from the bytes whatever type is declared, so only the formats the interface shows are let
// through: every other decoder stays out of reach of what other users upload.

#include <optional>
#include <string_view>

namespace pelmaris::server {

// "image/png", "image/jpeg", "image/gif" or "image/webp" when the bytes begin with that
// format's whole signature; nothing for any other bytes, however they are declared.
std::optional<std::string_view> image_type_of(std::string_view bytes);

}  // namespace pelmaris::server
