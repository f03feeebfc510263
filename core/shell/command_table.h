#pragma once
// The contract between the interface and the core: every command's name, arguments, where it
// runs and how it answers.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace pelmaris::shell {

enum class ArgType {
    Text,          // string, required
    OptionalText,  // string, null or absent
    Bool,          // true or false, required
    U32,           // integer 0..4294967295, required
    OptionalU32,   // integer 0..4294967295, null or absent
    TextList,      // array of strings, required
    CategoryList,  // array of strings where null stands for "no category"
    Channel,       // the id of a channel the interface opened
};

struct ArgSpec {
    std::string_view key;
    ArgType type;
};

enum class RunOn { MainThread, Task };

// How a command answers: envelope N (raw CorePacket bytes, error packet on failure), a JSON value
// (rejected with a text on failure), or raw bytes of its own.
enum class ReplyKind { Envelope, Value, RawBytes };

enum class BodyKind { NamedArguments, RawBytes };

struct CommandSpec {
    std::string_view name;
    BodyKind body;
    std::vector<ArgSpec> args;
    RunOn run;
    ReplyKind reply;
    std::int32_t packet_type;  // the envelope's type; 0 for value replies
};

// All 77 commands in declaration order.
std::span<const CommandSpec> command_table();

// Exact, case-sensitive lookup; null for an unknown name.
const CommandSpec* find_command(std::string_view name);

}  // namespace pelmaris::shell
