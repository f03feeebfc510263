#pragma once
// Categories and the channel layout of the selected server: kategori_ac creates a category,
// kategori_adi renames one, kategori_sil deletes one (each then reloads the server's layout and
// applies it), and yerlesim_yaz writes the whole layout and applies it locally at once,
// reloading from the server only when the write failed.

#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/commands/command_frame.h"

namespace pelmaris::shell {
class Dispatcher;
}

namespace pelmaris::commands {

inline constexpr std::string_view kCategoryNameLength = "kategori adi 1-48 karakter olmali";
inline constexpr std::string_view kLayoutListsUneven = "yerlesim listeleri esit uzunlukta olmali";

// A category name: trimmed of Unicode white space, then 1-48 characters (Unicode scalar values);
// kCategoryNameLength otherwise.
base::Result<std::string, std::string> check_category_name(std::string_view name);

// "{base}/api/v1/servers/{server}{tail}" for the server the guards copied, its id as one path
// segment ("gecersiz kimlik: {}" for one that cannot be).
base::Result<std::string, server::RestError> selected_server_url(const CommandContext& context,
                                                                 std::string_view tail);

void register_layout_commands(shell::Dispatcher& dispatcher, CommandServices services);

}  // namespace pelmaris::commands
