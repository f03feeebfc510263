#pragma once
// Opening the local store at start-up so that a damaged file never keeps the program from
// starting. The store is a cache and a saved login: a file that is at fault (damaged, not a
// database, a directory, not writable by this user) is set aside under a new name, kept as it
// was with its journals (each as it was before the failed open, which may remove one), and a
// fresh store is made in its place. A sound store that cannot be
// used now (locked by another program past the busy time-out, an I/O error) is never set aside,
// and neither is one in a folder where no store can be written at all (read-only, full): those
// stop the start and come back as a value naming the folder (and the file) and the reason.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/server/store.h"

namespace pelmaris::server::store {

struct OpenedStore {
    Store store;
    // Where the unusable file now is, when one was set aside.
    std::optional<std::filesystem::path> set_aside;
};

struct StoreUnwritable {
    std::filesystem::path folder;
    std::string reason;
};

// Opens the store at `path`, setting an unusable file aside as described above. `now` names the
// file set aside. The store's token keys are provided to it afterwards.
base::Result<OpenedStore, StoreUnwritable> open_or_set_aside(
    const std::filesystem::path& path, std::chrono::system_clock::time_point now);

// The name an unusable store file at `path` is set aside under at `now`, e.g.
// "core.sqlite3.okunamadi-20261217-183000" (local time); a number follows when that name is taken.
std::filesystem::path set_aside_path(const std::filesystem::path& path,
                                     std::chrono::system_clock::time_point now);

}  // namespace pelmaris::server::store
