#include "core/server/store_opening.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <system_error>
#include <vector>

#include "core/base/log.h"

namespace pelmaris::server::store {

namespace fs = std::filesystem;

namespace {

std::string system_text(int code) {
    return std::error_code(code, std::system_category()).message();
}

// The probe writes this much: a fresh store needs a few pages, its journal a few more.
constexpr std::size_t kProbeBytes = 64 * 1024;

constexpr const char* kJournalSuffixes[] = {"-wal", "-shm", "-journal"};

// Whether a store can be written in `folder`: a probe file is made, filled, flushed and removed.
// The error is the system's text (read-only file system, no space left, permission denied).
base::Result<void, std::string> probe_folder(const fs::path& folder) {
    const fs::path probe = folder / ".yazma-denemesi";
    const int fd =
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return base::err(system_text(errno));
    const std::vector<char> block(kProbeBytes, '\0');
    int failure = 0;
    std::size_t written = 0;
    while (written < block.size() && failure == 0) {
        const ssize_t put = ::write(fd, block.data() + written, block.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0)
            failure = errno;
        else
            written += static_cast<std::size_t>(put);
    }
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    ::unlink(probe.c_str());
    if (failure != 0) return base::err(system_text(failure));
    return {};
}

// Moves the store file (or whatever is at its place) and its journals to `aside`. The journals go
// first: a journal left beside the path would meet the fresh store made there and be played into
// it, while one gone ahead leaves only the old file behind, to be set aside at the next start.
base::Result<void, std::string> move_aside(const fs::path& path, const fs::path& aside) {
    for (const char* suffix : kJournalSuffixes) {
        const fs::path journal = path.string() + suffix;
        const fs::path journal_aside = aside.string() + suffix;
        std::error_code missing;
        if (fs::symlink_status(journal, missing).type() == fs::file_type::not_found) continue;
        if (::rename(journal.c_str(), journal_aside.c_str()) != 0) {
            return base::err(system_text(errno));
        }
    }
    if (::rename(path.c_str(), aside.c_str()) != 0) return base::err(system_text(errno));
    return {};
}

// The store's journals as they were before SQLite opened the store. A failed open may remove a
// journal it finds no use for (a WAL beside a file that is no database) or rewrite one (the
// shared-memory index), and a WAL holds the newest committed data a recovery of a store set
// aside needs: each journal file there is copied first, byte for byte, and put back before the
// store is set aside. The copies go when the store opens or stays where it is.
class HeldJournals {
  public:
    explicit HeldJournals(const fs::path& path) {
        for (const char* suffix : kJournalSuffixes) {
            Journal journal{path.string() + suffix};
            std::error_code missing;
            const auto type = fs::symlink_status(journal.path, missing).type();
            journal.was_there = type != fs::file_type::not_found;
            // Only a plain file is copied; anything else SQLite leaves as it is.
            if (type == fs::file_type::regular) journal.held = copy(journal.path);
            journals_.push_back(std::move(journal));
        }
    }

    ~HeldJournals() {
        if (keep_copies_) return;
        for (const Journal& journal : journals_) {
            if (!journal.held) continue;
            std::error_code ignored;
            fs::remove(*journal.held, ignored);
        }
    }

    HeldJournals(const HeldJournals&) = delete;
    HeldJournals& operator=(const HeldJournals&) = delete;

    // Puts each journal back in its place as it was before the open, and removes one the open
    // made where there was none. A copy that cannot be put back stays where it is.
    base::Result<void, std::string> put_back() {
        for (Journal& journal : journals_) {
            if (journal.held) {
                if (::rename(journal.held->c_str(), journal.path.c_str()) != 0) {
                    keep_copies_ = true;
                    return base::err(fmt::format("{} -> {}: {}", journal.held->string(),
                                                 journal.path.string(), system_text(errno)));
                }
                journal.held.reset();
            } else if (!journal.was_there && ::unlink(journal.path.c_str()) != 0 &&
                       errno != ENOENT) {
                return base::err(fmt::format("{}: {}", journal.path.string(), system_text(errno)));
            }
        }
        return {};
    }

  private:
    struct Journal {
        fs::path path;
        bool was_there = false;
        // Where the copy is; nothing when there is none.
        std::optional<fs::path> held;
    };

    // A private copy beside the journal; nothing when it cannot be made (a full disk), and the
    // journal is then only as safe as SQLite leaves it.
    static std::optional<fs::path> copy(const fs::path& journal) {
        const fs::path held = journal.string() + ".acilistan-once";
        std::error_code failure;
        fs::copy_file(journal, held, fs::copy_options::overwrite_existing, failure);
        if (!failure) {
            fs::permissions(held, fs::perms::owner_read | fs::perms::owner_write, failure);
        }
        if (!failure) return held;
        base::log_linef("[core] gunluk kopyalanamadi: {}: {}", journal.string(), failure.message());
        std::error_code ignored;
        fs::remove(held, ignored);
        return std::nullopt;
    }

    std::vector<Journal> journals_;
    bool keep_copies_ = false;
};

}  // namespace

fs::path set_aside_path(const fs::path& path, std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = fmt::format("{}.okunamadi-{}", path.string(), stamp);
    fs::path candidate = base;
    for (int number = 2; number < 1000; ++number) {
        std::error_code ignored;
        if (fs::symlink_status(candidate, ignored).type() == fs::file_type::not_found) break;
        candidate = fmt::format("{}-{}", base, number);
    }
    return candidate;
}

base::Result<OpenedStore, StoreUnwritable> open_or_set_aside(
    const fs::path& path, std::chrono::system_clock::time_point now) {
    HeldJournals journals(path);
    auto opened = Store::open_or_say_why(path);
    if (opened) return OpenedStore{std::move(opened).value(), std::nullopt};
    const OpenFailure& failure = opened.error();

    // Whether the folder or the file is at fault: a folder that takes no new file would take
    // no fresh store either, and the file then stays where it is.
    const fs::path folder = path.parent_path();
    if (auto probed = probe_folder(folder); !probed) {
        base::log_linef("[core] depo acilamadi: {}", failure.text);
        return base::err(StoreUnwritable{folder, std::move(probed).error()});
    }
    // A sound store that cannot be used now (locked by another program past the busy time-out,
    // an I/O error) is kept as it is, with the saved login inside, and named.
    if (!failure.file_unusable) {
        base::log_linef("[core] depo acilamadi, yerinde birakildi: {}", failure.text);
        return base::err(
            StoreUnwritable{folder, fmt::format("{}: {}", path.string(), failure.text)});
    }
    if (auto put_back = journals.put_back(); !put_back) {
        return base::err(StoreUnwritable{
            folder, fmt::format("{} kenara alinamadi ({}): gunlugu yerine konamadi: {}",
                                path.string(), failure.text, put_back.error())});
    }
    const fs::path aside = set_aside_path(path, now);
    if (auto moved = move_aside(path, aside); !moved) {
        return base::err(
            StoreUnwritable{folder, fmt::format("{} kenara alinamadi ({}): {}", path.string(),
                                                failure.text, moved.error())});
    }
    base::log_linef("[core] depo okunamadi, kenara alindi: {} -> {} ({})", path.string(),
                    aside.string(), failure.text);
    auto fresh = Store::open(path);
    if (!fresh) return base::err(StoreUnwritable{folder, std::move(fresh).error()});
    return OpenedStore{std::move(fresh).value(), aside};
}

}  // namespace pelmaris::server::store
