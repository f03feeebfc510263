#include "core/shell/arguments.h"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

namespace pelmaris::shell {

namespace json = boost::json;

namespace {

std::string invalid(const CommandSpec& spec, std::string_view key, std::string_view expected) {
    return fmt::format("{} komutu: {} argumani gecersiz ({} bekleniyordu)", spec.name, key,
                       expected);
}

std::string missing(const CommandSpec& spec, std::string_view key) {
    return fmt::format("{} komutu: {} argumani eksik", spec.name, key);
}

// An integer within 0..4294967295; JSON numbers written with a fraction or exponent that still
// name a whole number are accepted, as a JavaScript caller cannot tell them apart.
std::optional<std::uint32_t> read_u32(const json::value& value) {
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    if (value.is_uint64()) {
        if (value.get_uint64() <= max) return static_cast<std::uint32_t>(value.get_uint64());
        return std::nullopt;
    }
    if (value.is_int64()) {
        const auto number = value.get_int64();
        if (number >= 0 && number <= max) return static_cast<std::uint32_t>(number);
        return std::nullopt;
    }
    if (value.is_double()) {
        const double number = value.get_double();
        if (number >= 0 && number <= max &&
            number == static_cast<double>(static_cast<std::uint64_t>(number))) {
            return static_cast<std::uint32_t>(number);
        }
    }
    return std::nullopt;
}

base::Result<Arguments::Value, std::string> read_one(const CommandSpec& spec, const ArgSpec& arg,
                                                     const json::value* value, host::Host& host) {
    const bool absent_or_null = value == nullptr || value->is_null();
    switch (arg.type) {
        case ArgType::Text:
            if (!value) return base::err(missing(spec, arg.key));
            if (!value->is_string()) return base::err(invalid(spec, arg.key, "metin"));
            return Arguments::Value(std::string(value->get_string()));
        case ArgType::OptionalText:
            if (absent_or_null) return Arguments::Value(std::monostate{});
            if (!value->is_string()) return base::err(invalid(spec, arg.key, "metin veya null"));
            return Arguments::Value(std::string(value->get_string()));
        case ArgType::Bool:
            if (!value) return base::err(missing(spec, arg.key));
            if (!value->is_bool()) return base::err(invalid(spec, arg.key, "true veya false"));
            return Arguments::Value(value->get_bool());
        case ArgType::U32:
        case ArgType::OptionalU32: {
            if (arg.type == ArgType::OptionalU32 && absent_or_null) {
                return Arguments::Value(std::monostate{});
            }
            if (!value) return base::err(missing(spec, arg.key));
            const auto number = read_u32(*value);
            if (!number) return base::err(invalid(spec, arg.key, "0 ile 4294967295 arasi tamsayi"));
            return Arguments::Value(*number);
        }
        case ArgType::TextList:
        case ArgType::CategoryList: {
            if (!value) return base::err(missing(spec, arg.key));
            if (!value->is_array()) return base::err(invalid(spec, arg.key, "metin listesi"));
            std::vector<std::string> items;
            items.reserve(value->get_array().size());
            for (const auto& item : value->get_array()) {
                if (item.is_string()) {
                    items.emplace_back(item.get_string());
                } else if (item.is_null() && arg.type == ArgType::CategoryList) {
                    items.emplace_back();  // an uncategorised channel
                } else {
                    return base::err(invalid(spec, arg.key, "metin listesi"));
                }
            }
            return Arguments::Value(std::move(items));
        }
        case ArgType::Channel: {
            if (!value) return base::err(missing(spec, arg.key));
            // The desktop bridge wraps the id as {"pelmarisChannel": id}; the web host sends it
            // bare.
            if (const auto* wrapped = value->if_object()) {
                value = wrapped->if_contains("pelmarisChannel");
                if (!value) return base::err(invalid(spec, arg.key, "kanal kimligi"));
            }
            const auto id = value->is_uint64() ? std::optional(value->get_uint64())
                            : value->is_int64() && value->get_int64() >= 0
                                ? std::optional(static_cast<std::uint64_t>(value->get_int64()))
                                : std::nullopt;
            if (!id) return base::err(invalid(spec, arg.key, "kanal kimligi"));
            auto channel = host.channel(*id);
            if (!channel)
                return base::err(fmt::format("{} komutu: {} kanali bulunamadi", spec.name, *id));
            return Arguments::Value(std::move(channel));
        }
    }
    return base::err(invalid(spec, arg.key, "bilinen tur"));
}

}  // namespace

const Arguments::Value& Arguments::at(std::string_view key) const {
    const auto found = values_.find(key);
    if (found == values_.end())
        throw std::logic_error(fmt::format("argument {} was not read", key));
    return found->second;
}

void Arguments::set(std::string_view key, Value value) {
    values_[std::string(key)] = std::move(value);
}

const std::string& Arguments::text(std::string_view key) const {
    return std::get<std::string>(at(key));
}

std::optional<std::string> Arguments::optional_text(std::string_view key) const {
    const auto& value = at(key);
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return std::nullopt;
}

bool Arguments::boolean(std::string_view key) const {
    return std::get<bool>(at(key));
}

std::uint32_t Arguments::u32(std::string_view key) const {
    return std::get<std::uint32_t>(at(key));
}

std::optional<std::uint32_t> Arguments::optional_u32(std::string_view key) const {
    const auto& value = at(key);
    if (const auto* number = std::get_if<std::uint32_t>(&value)) return *number;
    return std::nullopt;
}

const std::vector<std::string>& Arguments::text_list(std::string_view key) const {
    return std::get<std::vector<std::string>>(at(key));
}

std::shared_ptr<host::Channel> Arguments::channel(std::string_view key) const {
    return std::get<std::shared_ptr<host::Channel>>(at(key));
}

base::Result<Arguments, std::string> read_arguments(const CommandSpec& spec,
                                                    const host::CallBody& body, host::Host& host) {
    Arguments arguments;
    if (spec.body == BodyKind::RawBytes) return arguments;
    const auto* named = std::get_if<host::NamedArguments>(&body);
    if (!named)
        return base::err(
            fmt::format("{} komutu: JSON arguman bekleniyordu, ham bayt geldi", spec.name));
    for (const auto& arg : spec.args) {
        auto value = read_one(
            spec, arg, named->values.if_contains(json::string_view(arg.key.data(), arg.key.size())),
            host);
        if (!value) return base::err(std::move(value).error());
        arguments.set(arg.key, std::move(value).value());
    }
    return arguments;
}

}  // namespace pelmaris::shell
