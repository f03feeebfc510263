// The token keys come after the store opened (the desktop key store may be slow or ask the user):
// only the saved sessions' operations wait for them, and they go on once the keys are there.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>

#include "core/base/awaitable_optional.h"
#include "core/base/runtime.h"
#include "tests/core/server/store_fixture.h"

namespace pelmaris::server::store::testing {
namespace {

using namespace std::chrono_literals;

// Generous: only a hang fails it.
constexpr auto kHang = 60s;

class StoreKeysTest : public StoreTest {
  protected:
    base::Runtime runtime{2};

    Store open_without_keys() {
        auto opened = Store::open(path);
        if (!opened) throw std::runtime_error(opened.error());
        return std::move(*opened);
    }

    // Starts an operation on the runtime; its result comes through the future.
    template <class T>
    std::future<std::optional<T>> start(boost::asio::awaitable<T> operation) {
        return boost::asio::co_spawn(runtime.executor(),
                                     base::detail::as_optional(std::move(operation)),
                                     boost::asio::use_future);
    }

    platform::TokenKeys keys() { return platform::TokenKeys{.sealing = key, .others = {}}; }
};

TEST_F(StoreKeysTest, OnlyTheSavedSessionsWaitForTheKeys) {
    {
        Store earlier = open_store();
        ASSERT_TRUE(run(earlier.save_session(session_for("https://a.example"))).ok());
    }
    Store store = open_without_keys();
    // The message cache and the counts need no key.
    ASSERT_TRUE(run(store.save_message(message("m1"))).ok());
    EXPECT_EQ(*run(store.count_messages()), 1u);
    EXPECT_TRUE(*run(store.count_sessions()));

    auto loaded = start(store.load_session("https://a.example"));
    auto saved = start(store.save_session(session_for("https://b.example")));
    EXPECT_EQ(loaded.wait_for(200ms), std::future_status::timeout) << "read without its key";
    EXPECT_EQ(saved.wait_for(0ms), std::future_status::timeout) << "saved without its key";

    store.provide_token_keys(keys());
    ASSERT_EQ(loaded.wait_for(kHang), std::future_status::ready);
    ASSERT_EQ(saved.wait_for(kHang), std::future_status::ready);
    auto session = *loaded.get();
    ASSERT_TRUE(session.ok());
    ASSERT_TRUE(session->has_value());
    EXPECT_EQ(**session, session_for("https://a.example"));
    EXPECT_TRUE(saved.get()->ok());
    // Sealed with the key that came: a store opened with it reads the new session.
    auto reread = run(store.load_session("https://b.example"));
    ASSERT_TRUE(reread.ok() && reread->has_value());
    EXPECT_EQ(**reread, session_for("https://b.example"));
}

TEST_F(StoreKeysTest, WithoutKeysNoSessionReadsAndSavingSaysWhy) {
    {
        Store earlier = open_store();
        ASSERT_TRUE(run(earlier.save_session(session_for("https://a.example"))).ok());
    }
    Store store = open_without_keys();
    store.provide_token_keys(base::err(std::string("anahtar dosyasi yazilamadi: No space left")));
    // A later answer changes nothing: the first one stands.
    store.provide_token_keys(keys());
    auto loaded = run(store.load_session("https://a.example"));
    ASSERT_TRUE(loaded.ok());
    EXPECT_FALSE(loaded->has_value());
    auto saved = run(store.save_session(session_for("https://b.example")));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "oturum yazilamadi: anahtar dosyasi yazilamadi: No space left");
    EXPECT_EQ(RawDatabase(path).single("SELECT COUNT(*) FROM oturumlar"), "1");
}

}  // namespace
}  // namespace pelmaris::server::store::testing
