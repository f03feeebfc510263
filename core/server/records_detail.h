#pragma once
// Internal to the record readers.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <string_view>
#include <vector>

namespace pelmaris::server::detail {

// The value an RFC 6901 pointer names, or nullptr; a missing path and a failed step read alike.
inline const boost::json::value* at_pointer(const boost::json::value& value,
                                            std::string_view pointer) {
    boost::json::error_code ec;
    return value.find_pointer(boost::json::string_view(pointer.data(), pointer.size()), ec);
}

// Builds a list from a JSON array, keeping the array's order and skipping the elements the
// element reader cannot read.
template <typename Reader>
auto read_each(const boost::json::array& elements, Reader read)
    -> std::vector<typename decltype(read(elements.front()))::value_type> {
    std::vector<typename decltype(read(elements.front()))::value_type> records;
    records.reserve(elements.size());
    for (const auto& element : elements) {
        if (auto record = read(element)) records.push_back(std::move(*record));
    }
    return records;
}

// As read_each, with an empty list when the value is not an array.
template <typename Reader>
auto read_each_if_array(const boost::json::value& value, Reader read) {
    static const boost::json::array none;
    const auto* elements = value.if_array();
    return read_each(elements ? *elements : none, read);
}

}  // namespace pelmaris::server::detail
