#pragma once
// Identifiers put into URL paths.

#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/server/rest_error.h"

namespace pelmaris::server {

// The id percent-encoded as exactly one path segment (decimal ids come out unchanged). An empty
// id, "." and ".." would change which resource a path names, so they are refused with Yerel
// "gecersiz kimlik: {id}" before any request is made.
base::Result<std::string, RestError> path_segment(std::string_view id);

}  // namespace pelmaris::server
