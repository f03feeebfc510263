/*
 * Builds local errors and turns a RestError into one of three texts, each telling more than the
 * last. The message and debug forms visit the variant; the detail form handles an unreachable
 * server itself and leaves the other kinds to the message form. A server's kod shows up only in
 * the debug form.
 */
#include "core/server/rest_error.h"

#include <fmt/format.h>

namespace pelmaris::server {

namespace {

// Gathers the lambdas' call operators into one overload set, so std::visit picks by the type held;
// an alternative without a matching lambda fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Spelled out for compilers without aggregate deduction (clang 14, the fuzz build).
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Keeps the result on one line by escaping quotes, backslashes and control bytes.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    // Unsigned matters: as a negative char, a UTF-8 byte from 0x80 up would pass the c < 0x20 test
    // and be escaped instead of copied.
    for (const unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

}  // namespace

RestError local_error(std::string_view text) {
    return RestError(Yerel{std::string(text)});
}

// Drops the cause of an unreachable server, which rest_error_detail appends.
std::string rest_error_message(const RestError& error) {
    return std::visit(Overloaded{
                          [](const Yerel& e) { return e.text; },
                          [](const Ulasilamadi&) { return std::string("sunucuya ulasilamadi"); },
                          [](const Sunucu& e) { return e.mesaj; },
                      },
                      error);
}

std::string rest_error_detail(const RestError& error) {
    if (const auto* unreachable = std::get_if<Ulasilamadi>(&error)) {
        return fmt::format("sunucuya ulasilamadi: {}", unreachable->detail);
    }
    return rest_error_message(error);
}

std::string rest_error_debug(const RestError& error) {
    return std::visit(
        Overloaded{
            [](const Yerel& e) { return fmt::format("Yerel({})", quoted(e.text)); },
            [](const Ulasilamadi& e) { return fmt::format("Ulasilamadi({})", quoted(e.detail)); },
            [](const Sunucu& e) {
                return fmt::format("Sunucu {{ kod: {}, mesaj: {} }}", quoted(e.kod),
                                   quoted(e.mesaj));
            },
        },
        error);
}

}  // namespace pelmaris::server
