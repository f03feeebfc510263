#pragma once
// The argument reader: checks a call's body against its command's row before the command runs,
// so that a command body never sees a missing or ill-typed argument.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/host/bridge.h"
#include "core/shell/command_table.h"

namespace pelmaris::shell {

class Arguments {
  public:
    using Value = std::variant<std::monostate, std::string, bool, std::uint32_t,
                               std::vector<std::string>, std::shared_ptr<host::Channel>>;

    const std::string& text(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::uint32_t u32(std::string_view key) const;
    std::optional<std::uint32_t> optional_u32(std::string_view key) const;
    const std::vector<std::string>& text_list(std::string_view key) const;
    std::shared_ptr<host::Channel> channel(std::string_view key) const;

    void set(std::string_view key, Value value);

  private:
    const Value& at(std::string_view key) const;
    std::map<std::string, Value, std::less<>> values_;
};

// Reads the arguments of the row; the error is the text the call is rejected with.
// Raw-body commands get no arguments here: they check their body themselves.
base::Result<Arguments, std::string> read_arguments(const CommandSpec& spec,
                                                    const host::CallBody& body, host::Host& host);

}  // namespace pelmaris::shell
