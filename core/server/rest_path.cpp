#include "core/server/rest_path.h"

#include <fmt/format.h>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace pelmaris::server {

base::Result<std::string, RestError> path_segment(std::string_view id) {
    if (id.empty() || id == "." || id == "..") {
        return base::err(RestError(Yerel{fmt::format("gecersiz kimlik: {}", id)}));
    }
    // Only unreserved characters stay as they are; "/", "?", "#", "%" and the rest are escaped.
    return boost::urls::encode(id, boost::urls::unreserved_chars);
}

}  // namespace pelmaris::server
