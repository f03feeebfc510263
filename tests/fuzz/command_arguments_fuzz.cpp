// The argument reader on calls from the page. The first byte picks the command, the rest is the
// call's JSON body; a call the reader accepts gives every argument of its row in its own type,
// so no command body meets a missing or ill-typed one. The page has opened channels 1 and 2.
#include <boost/json/parse.hpp>

#include "core/host/memory_host.h"
#include "core/shell/arguments.h"
#include "core/shell/command_table.h"
#include "tests/fuzz/fuzz_check.h"

using namespace pelmaris;

namespace {

void read_every_argument(const shell::CommandSpec& spec, const shell::Arguments& arguments) {
    for (const auto& arg : spec.args) {
        switch (arg.type) {
            case shell::ArgType::Text: (void)arguments.text(arg.key); break;
            case shell::ArgType::OptionalText: (void)arguments.optional_text(arg.key); break;
            case shell::ArgType::Bool: (void)arguments.boolean(arg.key); break;
            case shell::ArgType::U32: (void)arguments.u32(arg.key); break;
            case shell::ArgType::OptionalU32: (void)arguments.optional_u32(arg.key); break;
            case shell::ArgType::TextList:
            case shell::ArgType::CategoryList: (void)arguments.text_list(arg.key); break;
            case shell::ArgType::Channel:
                fuzz::check(arguments.channel(arg.key) != nullptr, "a channel argument is open");
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static host::MemoryHost* host = [] {
        auto* made = new host::MemoryHost();
        made->open_channel(1);
        made->open_channel(2);
        return made;
    }();
    const auto commands = shell::command_table();
    if (size == 0 || commands.empty()) return 0;
    const shell::CommandSpec& spec = commands[data[0] % commands.size()];
    const auto text = fuzz::as_text(data + 1, size - 1);

    boost::system::error_code ec;
    boost::json::value body = boost::json::parse(text, ec);
    host::CallBody call;
    if (ec) {
        call = host::RawBody{std::string(text)};
    } else if (auto* fields = body.if_object()) {
        call = host::NamedArguments{std::move(*fields)};
    } else {
        call = host::NamedArguments{};
    }
    auto arguments = shell::read_arguments(spec, call, *host);
    if (!arguments) {
        fuzz::check(!arguments.error().empty(), "a refused call says why");
        return 0;
    }
    if (spec.body == shell::BodyKind::NamedArguments) read_every_argument(spec, *arguments);
    return 0;
}
