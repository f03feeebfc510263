#include "core/platform/secret_store.h"
#include "core/platform/token_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/core/platform/temp_directory.h"

namespace pelmaris::platform {
namespace {

using testing::mode_of;
using testing::TempDirectory;
namespace fs = std::filesystem;

SecretKey key_of(std::uint8_t fill) {
    SecretKey key{};
    key.fill(fill);
    return key;
}

TEST(KeyFileSecretStore, MissingFileHoldsNoKey) {
    TempDirectory temp;
    KeyFileSecretStore store(temp / "oturum-anahtari");
    auto found = store.get_key();
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(*found, std::nullopt);
}

TEST(KeyFileSecretStore, StoresTheKeyInAPrivateFile) {
    TempDirectory temp;
    const fs::path path = temp / "data" / "oturum-anahtari";
    KeyFileSecretStore store(path);
    const SecretKey key = random_secret_key();
    ASSERT_TRUE(store.put_key(key).ok());
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    EXPECT_EQ(fs::file_size(path), kSecretKeySize);
    EXPECT_FALSE(fs::exists(path.string() + ".yeni"));

    KeyFileSecretStore reopened(path);
    auto found = reopened.get_key();
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, key);

    // Replacing it leaves exactly the new key.
    ASSERT_TRUE(store.put_key(key_of(7)).ok());
    EXPECT_EQ(*reopened.get_key(), key_of(7));
}

TEST(KeyFileSecretStore, LeftoverTemporaryFileDoesNotWidenTheKeyFile) {
    TempDirectory temp;
    const fs::path path = temp / "oturum-anahtari";
    std::ofstream(path.string() + ".yeni") << "old partial";
    fs::permissions(path.string() + ".yeni", fs::perms(0644));
    KeyFileSecretStore store(path);
    ASSERT_TRUE(store.put_key(key_of(3)).ok());
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(*store.get_key(), key_of(3));
}

TEST(KeyFileSecretStore, FileOfTheWrongSizeIsReportedNotUsed) {
    TempDirectory temp;
    const fs::path path = temp / "oturum-anahtari";
    struct Case {
        std::string content;
        const char* expected;
    };
    const Case cases[] = {
        {"", "anahtar dosyasi bozuk: 0 bayt"},
        {std::string(31, 'k'), "anahtar dosyasi bozuk: 31 bayt"},
        {std::string(33, 'k'), "anahtar dosyasi bozuk: 33 bayt"},
    };
    for (const Case& c : cases) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        auto found = KeyFileSecretStore(path).get_key();
        ASSERT_FALSE(found.ok());
        EXPECT_EQ(found.error(), c.expected);
    }
}

TEST(KeyFileSecretStore, UnwritablePlaceIsAnError) {
    TempDirectory temp;
    std::ofstream(temp / "file") << "x";
    KeyFileSecretStore store(temp / "file" / "oturum-anahtari");
    auto stored = store.put_key(key_of(1));
    ASSERT_FALSE(stored.ok());
    EXPECT_TRUE(stored.error().starts_with("anahtar dosyasi yazilamadi: ")) << stored.error();
}

// A store that cannot be reached, like a desktop without a secret service.
class UnreachableSecretStore final : public SecretStore {
  public:
    base::Result<std::optional<SecretKey>, std::string> get_key() override {
        ++gets;
        return base::err(std::string("gizli depo yok"));
    }
    base::Result<void, std::string> put_key(const SecretKey&) override {
        ++puts;
        return base::err(std::string("gizli depo yok"));
    }
    int gets = 0;
    int puts = 0;
};

// A store that answers reads but refuses writes.
class ReadOnlySecretStore final : public SecretStore {
  public:
    base::Result<std::optional<SecretKey>, std::string> get_key() override {
        return std::optional<SecretKey>();
    }
    base::Result<void, std::string> put_key(const SecretKey&) override {
        return base::err(std::string("yazma reddedildi"));
    }
};

// The sealing key alone, for the tests of where a key is found and where a new one goes.
base::Result<SecretKey, std::string> obtain_token_key(SecretStore& preferred,
                                                      SecretStore& fallback) {
    auto keys = obtain_token_keys(preferred, fallback);
    if (!keys) return base::err(std::move(keys).error());
    return (*keys).sealing;
}

TEST(ObtainTokenKey, UsesTheKeyThatIsAlreadyStored) {
    MemorySecretStore preferred(key_of(1));
    MemorySecretStore fallback(key_of(2));
    EXPECT_EQ(*obtain_token_key(preferred, fallback), key_of(1));

    MemorySecretStore empty_preferred;
    EXPECT_EQ(*obtain_token_key(empty_preferred, fallback), key_of(2));
    // The fallback's key is not copied over: it stays the one place that key lives.
    EXPECT_EQ(*empty_preferred.get_key(), std::nullopt);

    UnreachableSecretStore unreachable;
    EXPECT_EQ(*obtain_token_key(unreachable, fallback), key_of(2));
}

TEST(ObtainTokenKey, NewKeyGoesToThePreferredStoreWhenItCanBeReached) {
    MemorySecretStore preferred;
    MemorySecretStore fallback;
    auto key = obtain_token_key(preferred, fallback);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(*preferred.get_key(), *key);
    EXPECT_EQ(*fallback.get_key(), std::nullopt);
    // Later starts find the same key.
    EXPECT_EQ(*obtain_token_key(preferred, fallback), *key);
}

TEST(ObtainTokenKey, NewKeyGoesToTheKeyFileWithoutASecretService) {
    TempDirectory temp;
    UnreachableSecretStore unreachable;
    KeyFileSecretStore file(temp / "oturum-anahtari");
    auto key = obtain_token_key(unreachable, file);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(unreachable.puts, 0);
    EXPECT_EQ(*file.get_key(), *key);
    EXPECT_EQ(mode_of(temp / "oturum-anahtari"), 0600u);
    EXPECT_EQ(*obtain_token_key(unreachable, file), *key);

    ReadOnlySecretStore refusing;
    MemorySecretStore memory;
    auto refused = obtain_token_key(refusing, memory);
    ASSERT_TRUE(refused.ok());
    EXPECT_EQ(*memory.get_key(), *refused);
}

TEST(ObtainTokenKey, DamagedKeyFileIsReplaced) {
    TempDirectory temp;
    std::ofstream(temp / "oturum-anahtari") << "short";
    UnreachableSecretStore unreachable;
    KeyFileSecretStore file(temp / "oturum-anahtari");
    auto key = obtain_token_key(unreachable, file);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(*file.get_key(), *key);
}

TEST(ObtainTokenKey, FailsWhenNoStoreTakesTheKey) {
    UnreachableSecretStore preferred;
    UnreachableSecretStore fallback;
    auto key = obtain_token_key(preferred, fallback);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error(), "gizli depo yok");
}

// The desktop store holds key A; at one start it is away, no key file exists, and that start
// seals its session with a new key B in the key file. Once the store is back, tokens sealed with
// either key are read, and new ones are sealed with A.
TEST(ObtainTokenKey, AStartWithoutTheSecretStoreLeavesEverySavedTokenReadable) {
    TempDirectory temp;
    MemorySecretStore desktop;
    KeyFileSecretStore file(temp / "oturum-anahtari");
    UnreachableSecretStore away;

    const auto first = obtain_token_keys(desktop, file);
    ASSERT_TRUE(first.ok());
    const std::string sealed_before = protect_token((*first).sealing, "ilk-oturum");

    const auto without_store = obtain_token_keys(away, file);
    ASSERT_TRUE(without_store.ok());
    ASSERT_NE((*without_store).sealing, (*first).sealing);
    const std::string sealed_meanwhile = protect_token((*without_store).sealing, "ara-oturum");

    const auto back = obtain_token_keys(desktop, file);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ((*back).sealing, (*first).sealing);
    EXPECT_EQ(unprotect_token(*back, sealed_before), "ilk-oturum");
    EXPECT_EQ(unprotect_token(*back, sealed_meanwhile), "ara-oturum");
    // Neither key was given up: the key file still holds the one made meanwhile.
    EXPECT_EQ(*file.get_key(), (*without_store).sealing);
    EXPECT_EQ(*desktop.get_key(), (*first).sealing);
}

TEST(SecretKeys, RandomKeysDiffer) {
    EXPECT_NE(random_secret_key(), random_secret_key());
    EXPECT_NE(random_secret_key(), SecretKey{});
}

}  // namespace
}  // namespace pelmaris::platform
