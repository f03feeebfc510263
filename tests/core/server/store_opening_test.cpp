// Opening the store at start-up when its file cannot be used: what happens for each kind of
// unusable store. Running as root, file modes stop nothing, so the read-only cases run on a thread
// without the capabilities that override them, and the read-only and full folders are real
// read-only and size-limited mounts (skipped, saying why, where mounting is not allowed).

#include "core/server/store_opening.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <vector>

#include "tests/core/platform/away_secret_store.h"
#include "tests/core/server/store_fixture.h"

namespace pelmaris::server::store::testing {
namespace {

using pelmaris::testing::AwayKeyStore;
using ::testing::HasSubstr;

// This thread without the capabilities that let root write where file modes forbid it, as an
// ordinary user is; they come back when it goes. Capabilities belong to a thread, and the store
// opens its file on the calling thread.
class AsOrdinaryUser {
  public:
    AsOrdinaryUser() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0) {
            ADD_FAILURE() << "capget: " << std::strerror(errno);
            return;
        }
        __user_cap_data_struct lowered[2];
        std::memcpy(lowered, saved_, sizeof lowered);
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
            lowered[capability / 32].effective &= ~(1u << (capability % 32));
        }
        if (::syscall(SYS_capset, &header_, lowered) != 0) {
            ADD_FAILURE() << "capset: " << std::strerror(errno);
        }
    }
    ~AsOrdinaryUser() { (void)::syscall(SYS_capset, &header_, saved_); }
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

  private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
};

// A tmpfs mounted at a directory for the test's length; nothing when mounting is not allowed.
class Mount {
  public:
    static std::optional<std::string> refusal(const fs::path& at, const char* options,
                                              unsigned long flags) {
        if (::mount("tmpfs", at.c_str(), "tmpfs", flags, options) == 0) {
            ::umount2(at.c_str(), MNT_DETACH);
            return std::nullopt;
        }
        return fmt::format(
            "mounting a tmpfs is not allowed here ({}): it needs root with "
            "CAP_SYS_ADMIN",
            std::strerror(errno));
    }
    Mount(fs::path at, const char* options, unsigned long flags) : at_(std::move(at)) {
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", flags, options) == 0;
        if (!mounted_) ADD_FAILURE() << "mount: " << std::strerror(errno);
    }
    // Makes the mount read-only (its content stays).
    void make_read_only() {
        if (::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            ADD_FAILURE() << "remount read-only: " << std::strerror(errno);
        }
    }
    ~Mount() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

  private:
    fs::path at_;
    bool mounted_ = false;
};

std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string random_bytes(std::size_t count, unsigned seed = 48) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

// Fills the file system at `folder` until it takes no more.
void fill(const fs::path& folder) {
    const int fd = ::open((folder / "dolgu").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

const auto kNow = std::chrono::system_clock::from_time_t(1797500000);

class StoreOpeningTest : public StoreTest {
  protected:
    fs::path folder = path.parent_path();

    // A store with one saved session, closed again: the file a start meets.
    void make_good_store() {
        Store store = open_store();
        ASSERT_TRUE(run(store.save_session(session_for("https://a.example"))).ok());
    }

    auto open_here() {
        auto opened = open_or_set_aside(path, kNow);
        if (opened)
            opened->store.provide_token_keys(platform::TokenKeys{.sealing = key, .others = {}});
        return opened;
    }

    // The store was set aside with `kept` as its bytes, and a fresh, empty, working one is open.
    void expect_set_aside(base::Result<OpenedStore, StoreUnwritable>& opened,
                          const std::function<void(const fs::path&)>& check_kept) {
        ASSERT_TRUE(opened.ok()) << opened.error().reason;
        ASSERT_TRUE(opened->set_aside.has_value());
        EXPECT_EQ(opened->set_aside->parent_path(), folder);
        EXPECT_THAT(opened->set_aside->filename().string(),
                    ::testing::StartsWith("core.sqlite3.okunamadi-"));
        check_kept(*opened->set_aside);
        const Store& fresh = opened->store;
        EXPECT_TRUE(run(fresh.save_session(session_for("https://b.example"))).ok());
        auto loaded = run(fresh.load_session("https://b.example"));
        ASSERT_TRUE(loaded.ok());
        EXPECT_TRUE(loaded->has_value());
        EXPECT_EQ(*run(fresh.count_messages()), 0u);
    }
};

TEST_F(StoreOpeningTest, AGoodStoreOpensAsItIs) {
    make_good_store();
    auto opened = open_here();
    ASSERT_TRUE(opened.ok()) << opened.error().reason;
    EXPECT_FALSE(opened->set_aside.has_value());
    auto loaded = run(opened->store.load_session("https://a.example"));
    ASSERT_TRUE(loaded.ok());
    EXPECT_TRUE(loaded->has_value());
}

// The file is at fault: it is set aside, kept as it was, and a fresh store takes its place.
struct DamagedCase {
    const char* name;
    std::function<void(const fs::path& path)> damage;
    std::function<void(const fs::path& kept)> check_kept;
    bool ordinary_user = false;
};

class DamagedStoreTest : public StoreOpeningTest,
                         public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedStoreTest, IsSetAsideAndAFreshStoreOpens) {
    make_good_store();
    GetParam().damage(path);
    std::optional<base::Result<OpenedStore, StoreUnwritable>> opened;
    {
        std::optional<AsOrdinaryUser> ordinary;
        if (GetParam().ordinary_user) ordinary.emplace();
        opened.emplace(open_here());
    }
    expect_set_aside(*opened, GetParam().check_kept);
}

const std::string kRandom = random_bytes(8192);

INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedStoreTest,
    ::testing::Values(
        DamagedCase{"truncated",
                    [](const fs::path& p) {
                        // Through the WAL, the sessions table lies beyond the first page.
                        RawDatabase(p).exec("PRAGMA wal_checkpoint(TRUNCATE)");
                        fs::resize_file(p, 100);
                    },
                    [](const fs::path& kept) { EXPECT_EQ(fs::file_size(kept), 100u); }},
        DamagedCase{"random_bytes", [](const fs::path& p) { write_bytes(p, kRandom); },
                    [](const fs::path& kept) { EXPECT_EQ(bytes_of(kept), kRandom); }},
        DamagedCase{"a_directory",
                    [](const fs::path& p) {
                        fs::remove(p);
                        fs::create_directory(p);
                        write_bytes(p / "inside", "kept");
                    },
                    [](const fs::path& kept) { EXPECT_EQ(bytes_of(kept / "inside"), "kept"); }},
        DamagedCase{"read_only_file",
                    [](const fs::path& p) { fs::permissions(p, fs::perms::owner_read); },
                    [](const fs::path& kept) {
                        // The set-aside file is the old store, its saved session still inside.
                        RawDatabase raw(kept);
                        EXPECT_EQ(raw.single("SELECT COUNT(*) FROM oturumlar"), "1");
                    },
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// The folder is at fault: no store can be written, nothing is moved, and the folder is named.
TEST_F(StoreOpeningTest, AReadOnlyFolderIsNamedAndItsStoreLeftAlone) {
    make_good_store();
    const std::string before = bytes_of(path);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    std::optional<base::Result<OpenedStore, StoreUnwritable>> opened;
    {
        AsOrdinaryUser ordinary;
        opened.emplace(open_here());
    }
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_FALSE(opened->ok());
    EXPECT_EQ(opened->error().folder, folder);
    EXPECT_THAT(opened->error().reason, HasSubstr("Permission denied"));
    EXPECT_EQ(bytes_of(path), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "nothing may be added to or moved in the folder";
}

TEST_F(StoreOpeningTest, AReadOnlyMountIsNamedAndItsStoreLeftAlone) {
    fs::create_directories(folder);
    if (auto refused = Mount::refusal(folder, "size=4m", 0)) GTEST_SKIP() << *refused;
    Mount mount(folder, "size=4m", 0);
    make_good_store();
    mount.make_read_only();
    auto opened = open_here();
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().folder, folder);
    EXPECT_THAT(opened.error().reason, HasSubstr("Read-only file system"));
    EXPECT_TRUE(fs::is_regular_file(path));
}

TEST_F(StoreOpeningTest, AFullDiskIsNamedWithItsReason) {
    fs::create_directories(folder);
    if (auto refused = Mount::refusal(folder, "size=256k", 0)) GTEST_SKIP() << *refused;
    Mount mount(folder, "size=256k", 0);
    fill(folder);
    auto opened = open_here();
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().folder, folder);
    EXPECT_THAT(opened.error().reason, HasSubstr("No space left on device"));
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr("okunamadi")))
            << "a full disk is no reason to set the store aside";
    }
}

// A sound store that another program holds locked past the busy time-out is no damaged one: it
// stays where it is, with the saved login inside, and the failure names it; the next start,
// once the lock is gone, opens it as it was.
TEST_F(StoreOpeningTest, AStoreLockedPastTheBusyTimeOutIsKeptAndNamed) {
    make_good_store();
    {
        RawDatabase other(path);
        other.exec("PRAGMA locking_mode = EXCLUSIVE");
        other.exec("BEGIN EXCLUSIVE");
        other.exec("DELETE FROM messages WHERE id = 'yok'");
        auto opened = open_here();
        ASSERT_FALSE(opened.ok()) << "opened beside another program's lock";
        EXPECT_EQ(opened.error().folder, folder);
        EXPECT_THAT(opened.error().reason, HasSubstr(path.string()));
        EXPECT_THAT(opened.error().reason, HasSubstr("locked"));
        other.exec("ROLLBACK");
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr("okunamadi")))
            << "a locked store is no reason to set it aside";
    }
    auto reopened = open_here();
    ASSERT_TRUE(reopened.ok()) << reopened.error().reason;
    EXPECT_FALSE(reopened->set_aside.has_value());
    auto loaded = run(reopened->store.load_session("https://a.example"));
    ASSERT_TRUE(loaded.ok());
    EXPECT_TRUE(loaded->has_value()) << "the saved login was lost";
}

// A damaged store's journal goes with it, ahead of it: when a move fails halfway, what stays
// behind is the old file (set aside at the next start), never a journal beside a fresh store.
TEST_F(StoreOpeningTest, AJournalGoesAsideAheadOfItsStoreAndNeverMeetsTheFreshOne) {
    make_good_store();
    write_bytes(path, kRandom);
    // The shared-memory file: SQLite itself removes a -wal or -journal it cannot read beside a
    // file that is no database, never this one.
    const fs::path shm = path.string() + "-shm";
    write_bytes(shm, "eski gunluk");
    // The journal's new name is taken, so its move fails.
    const fs::path aside = set_aside_path(path, kNow);
    const fs::path blocker = aside.string() + "-shm";
    fs::create_directories(blocker / "dolu");

    auto first = open_here();
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(bytes_of(path), kRandom) << "the store left its journal behind";
    EXPECT_EQ(bytes_of(shm), "eski gunluk");

    // The next start, the way clear: both go aside together, and the fresh store has no journal
    // of the old one beside it.
    fs::remove_all(blocker);
    auto second = open_here();
    expect_set_aside(second, [](const fs::path& kept) { EXPECT_EQ(bytes_of(kept), kRandom); });
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(bytes_of(second->set_aside->string() + "-shm"), "eski gunluk");
    EXPECT_NE(bytes_of(shm), "eski gunluk");
}

// A damaged store's journals go aside with it, each as it was: SQLite removes a journal it finds
// no use for while it fails to open the store, and a WAL holds the newest committed data a
// recovery of the kept copy needs. Nothing of them stays beside the fresh store, and no journal
// the old store had not is made beside the kept copy.
struct JournalsCase {
    const char* name;
    std::vector<std::string> suffixes;
};

class DamagedStoreJournalsTest : public StoreOpeningTest,
                                 public ::testing::WithParamInterface<JournalsCase> {};

TEST_P(DamagedStoreJournalsTest, GoAsideWithItByteForByte) {
    const std::vector<std::string> kAllSuffixes = {"-wal", "-shm", "-journal"};
    make_good_store();
    write_bytes(path, kRandom);
    std::map<std::string, std::string> journals;
    unsigned seed = 1;
    for (const std::string& suffix : GetParam().suffixes) {
        journals[suffix] = random_bytes(32768, seed++);
        write_bytes(path.string() + suffix, journals[suffix]);
    }

    auto opened = open_here();
    expect_set_aside(opened, [](const fs::path& kept) { EXPECT_EQ(bytes_of(kept), kRandom); });
    ASSERT_TRUE(opened.ok() && opened->set_aside.has_value());
    const std::string kept = opened->set_aside->string();
    for (const std::string& suffix : kAllSuffixes) {
        const fs::path beside_kept = kept + suffix;
        const fs::path beside_fresh = path.string() + suffix;
        if (journals.contains(suffix)) {
            ASSERT_TRUE(fs::exists(beside_kept)) << suffix << " was not kept";
            EXPECT_EQ(bytes_of(beside_kept), journals[suffix]) << suffix;
            if (fs::exists(beside_fresh)) EXPECT_NE(bytes_of(beside_fresh), journals[suffix]);
        } else {
            EXPECT_FALSE(fs::exists(beside_kept)) << suffix << " was made beside the kept copy";
        }
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().string();
        const bool known = name == path.string() || name == kept ||
                           std::ranges::any_of(kAllSuffixes, [&](const std::string& suffix) {
                               return name == path.string() + suffix || name == kept + suffix;
                           });
        EXPECT_TRUE(known) << "left in the folder: " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Journals, DamagedStoreJournalsTest,
                         ::testing::Values(JournalsCase{"wal_and_shm", {"-wal", "-shm"}},
                                           JournalsCase{"rollback_journal", {"-journal"}},
                                           JournalsCase{"none", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A key file that cannot be written (a directory in its place) stops nothing: the store opens,
// the failure names the file, and a new login is kept for this process only.
TEST_F(StoreOpeningTest, AKeyFileThatIsADirectoryIsNamedAndTheStoreServesWithoutIt) {
    make_good_store();
    const fs::path key_file = folder / platform::kKeyFileName;
    fs::create_directories(key_file / "icinde");
    AwayKeyStore desktop;
    platform::KeyFileSecretStore file(key_file);
    auto keys = platform::obtain_token_keys(desktop, file);
    ASSERT_FALSE(keys.ok());
    EXPECT_THAT(keys.error(), HasSubstr(key_file.string()));
    EXPECT_THAT(keys.error(), HasSubstr("Is a directory"));

    auto opened = open_or_set_aside(path, kNow);
    ASSERT_TRUE(opened.ok()) << opened.error().reason;
    EXPECT_FALSE(opened->set_aside.has_value());
    const Store& store = opened->store;
    store.provide_token_keys(base::err(keys.error()));
    const SavedSession session = session_for("https://b.example");
    ASSERT_TRUE(run(store.save_new_session(session)).ok());
    EXPECT_TRUE(store.holds_unsaved_session(session.sunucu));
    auto loaded = run(store.load_session(session.sunucu));
    ASSERT_TRUE(loaded.ok() && loaded->has_value());
    EXPECT_EQ(**loaded, session);
    EXPECT_TRUE(run(store.save_message(message("m1"))).ok());
    EXPECT_EQ(RawDatabase(path).single("SELECT COUNT(*) FROM oturumlar"), "1");
    EXPECT_TRUE(fs::is_directory(key_file / "icinde")) << "the user's file is left as it is";
}

TEST(StoreSetAsideName, CarriesTheLocalTimeAndNeverTakesAnExistingName) {
    pelmaris::testing::TempDirectory temp;
    const fs::path path = temp / "core.sqlite3";
    const fs::path first = set_aside_path(path, kNow);
    EXPECT_THAT(first.filename().string(),
                ::testing::MatchesRegex("core\\.sqlite3\\.okunamadi-[0-9]{8}-[0-9]{6}"));
    write_bytes(first, "");
    const fs::path second = set_aside_path(path, kNow);
    EXPECT_EQ(second.string(), first.string() + "-2");
}

}  // namespace
}  // namespace pelmaris::server::store::testing
