#pragma once
// The dialog shown before the program ends when no store can be written in its data directory
// (a read-only folder, a full disk) or its store cannot be used now (another program holds it
// locked): the folder and the reason, in both languages, since the interface that knows the
// user's language has not started.

#include <filesystem>
#include <string>

namespace pelmaris::qt {

// Blocks until the user closes the dialog.
void show_unwritable_folder_dialog(const std::filesystem::path& folder, const std::string& reason);

}  // namespace pelmaris::qt
