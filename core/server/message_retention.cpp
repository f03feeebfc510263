#include "core/server/message_retention.h"

#include "core/base/unicode.h"

namespace pelmaris::server {

bool within_server_message_limit(std::string_view content) {
    // A character takes one to four bytes, so the byte count alone settles most texts.
    if (content.size() <= kServerMessageLengthLimit) return true;
    if (content.size() > 4 * kServerMessageLengthLimit) return false;
    return base::scalar_length(content) <= kServerMessageLengthLimit;
}

}  // namespace pelmaris::server
