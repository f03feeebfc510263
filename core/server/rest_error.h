#pragma once
// The error of every server call and of much local work around it.

#include <string>
#include <string_view>
#include <variant>

namespace pelmaris::server {

// A local failure: the request could not be made or its reply used, or a local step failed.
struct Yerel {
    std::string text;
    bool operator==(const Yerel&) const = default;
};

// The server could not be reached (no connection, or a time-out).
struct Ulasilamadi {
    std::string detail;
    bool operator==(const Ulasilamadi&) const = default;
};

// The server answered with an error of its own.
struct Sunucu {
    std::string kod;
    std::string mesaj;
    bool operator==(const Sunucu&) const = default;
};

using RestError = std::variant<Yerel, Ulasilamadi, Sunucu>;

// The text the interface shows.
// A local failure with its finished text.
RestError local_error(std::string_view text);

std::string rest_error_message(const RestError& error);
// The text for log lines and command errors.
std::string rest_error_detail(const RestError& error);
// The structural form, e.g. Sunucu { kod: "x", mesaj: "y" }, for a few log lines.
std::string rest_error_debug(const RestError& error);

}  // namespace pelmaris::server
