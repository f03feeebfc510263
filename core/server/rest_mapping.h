#pragma once
// Turning a failed request or an error reply into a RestError. Callers that read their replies
// themselves use these too, so every server call fails with the same texts.

#include <string>
#include <string_view>

#include "core/server/rest_client.h"
#include "core/server/rest_error.h"

namespace pelmaris::server {

// A connection failure or a time-out is "unreachable": Ulasilamadi "{label}: {description}".
// Anything else is Yerel "{label} istegi basarisiz: {description}".
RestError map_transport_error(const SendError& error, std::string_view label);

// An error reply: Sunucu when the body is a JSON object with a non-empty text "code" (its
// "message", or "{label} basarisiz ({status})" without one), else Yerel
// "{label} basarisiz ({status}): {body}".
RestError map_status_error(std::string_view body, std::string_view label, unsigned status);

// "404 Not Found"; a code without a standard reason phrase gets "<unknown status code>".
std::string status_text(unsigned status);

}  // namespace pelmaris::server
