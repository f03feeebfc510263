/*
 * Gives each kind of text its length limit and applies the limits, by cutting in bounded_text and
 * by a yes or no answer in the two within_ functions. Only the identifier check counts bytes
 * alone.
 */
#include "core/server/text_bounds.h"

#include "core/base/unicode.h"

namespace pelmaris::server {

std::size_t text_bound(TextKind kind) {
    switch (kind) {
        case TextKind::UserHandle:
        case TextKind::DisplayName:
            return 32;
        case TextKind::ServerName:
            return 64;
        case TextKind::ChannelName:
        case TextKind::CategoryName:
            return 48;
        case TextKind::Bio:
            return 190;
        case TextKind::Reason:
            return 500;
        case TextKind::Excerpt:
            return kServerMessageLengthLimit;
        case TextKind::RoleName:
        case TextKind::AuditTarget:
            return 100;
        case TextKind::ConversationTitle:
            return 200;
        case TextKind::NoticeText:
            return 2000;
        case TextKind::ServerError:
            return 1000;
        case TextKind::Label:
            return 64;
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return 64;
}

std::string bounded_text(std::string_view text, TextKind kind) {
    return std::string(base::first_scalars(text, text_bound(kind)));
}

bool within_identifier_bound(std::string_view id) {
    return id.size() <= kIdentifierBound;
}

bool within_server_message_limit(std::string_view content) {
    // A character takes one to four bytes, so the byte count alone settles most texts.
    if (content.size() <= kServerMessageLengthLimit) return true;
    // Over 16,000 bytes, even four-byte characters number more than 4,000. In between they must be
    // counted: 6,000 bytes of two-byte letters are 3,000 characters and pass.
    if (content.size() > 4 * kServerMessageLengthLimit) return false;
    return base::scalar_length(content) <= kServerMessageLengthLimit;
}

}  // namespace pelmaris::server
