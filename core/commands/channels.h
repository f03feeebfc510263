#pragma once
// The channel commands of the selected server: add_channel creates a text or voice channel,
// kanal_adi renames one and kanal_sil deletes one. Each sends one request (renewing the token
// once on "unauthorized") and then changes the local channel list itself, without fetching it.

#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/commands/command_frame.h"

namespace pelmaris::shell {
class Dispatcher;
}

namespace pelmaris::commands {

inline constexpr std::string_view kChannelNameEmpty = "kanal adi bos olamaz";
inline constexpr std::string_view kChannelNameLength = "kanal adi 1-48 karakter olmali";
inline constexpr std::string_view kChannelReplyWithoutId = "kanal yanitinda kimlik yok";

// A new name for an existing channel: trimmed of Unicode white space, then 1-48 characters
// (Unicode scalar values); kChannelNameLength otherwise.
base::Result<std::string, std::string> renamed_channel_name(std::string_view name);

void register_channel_commands(shell::Dispatcher& dispatcher, CommandServices services);

}  // namespace pelmaris::commands
