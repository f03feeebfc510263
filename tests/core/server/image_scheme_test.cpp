// The image scheme against the test chat server: its answer table (path rules, cache hits
// without a session, a corrupt cached file, downloads that do not match their hash or are no
// image, bytes of a format the interface does not show, no session, an expired token renewed
// once) and the handler's single answer.
#include "core/server/image_scheme.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "core/base/block_on.h"
#include "core/base/runtime.h"
#include "core/server/image_cache.h"
#include "tests/testserver/routes.h"
#include "tests/testserver/test_server.h"

namespace pelmaris::server {
namespace {

namespace fs = std::filesystem;
using testserver::Fault;
using testserver::TestServer;

// Only the eight signature bytes are real PNG; the text after them is no picture data. The tests
// that expect a 200 for it therefore also show that an image is recognised without being decoded.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "piksel-verisi";
const std::string kGif = "GIF89a-kare";
// Expected on successful answers only. An image is addressed by the hash of its own bytes, so what
// lies behind one address cannot change and may be kept for 31536000 seconds, which is 365 days.
constexpr const char* kImmutable = "max-age=31536000, immutable";

// Returns an empty string when the file cannot be opened, so a comparison with non-empty expected
// bytes fails instead of throwing.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The parent directories are made first because an ofstream does not create them. The temporary
// stream is closed at the end of its statement, so the bytes are on disk before the next call
// reads them.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Each test gets its own server, account, token pair and data directory. The session functions
// read the fixture's members when they are called, not when they are built, so a test can expire
// tokens or replace a single function after SetUp and the next serve sees the change.
class ImageSchemeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_.start();
        user_id_ = server_.model().add_account(
            {.email = "resim@ornek.com", .password = "parola123", .handle = "resim"});
        tokens_ = server_.model().issue_tokens(user_id_);
        // The process id and the test name keep test processes that run at the same time out of
        // each other's cache.
        data_dir_ = fs::temp_directory_path() /
                    ("pelmaris-images-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A directory left by an aborted run with the same name would turn expected downloads into
        // cache hits.
        fs::remove_all(data_dir_);
        context_ = std::make_shared<ImageSchemeContext>();
        context_->data_directory = data_dir_;
        context_->session = logged_in_session();
    }
    void TearDown() override { fs::remove_all(data_dir_); }

    // The three functions capture the fixture by pointer, so a session must not be used after the
    // test object is gone.
    ImageSession logged_in_session() {
        ImageSession session;
        session.base_url = [this]() -> base::Result<std::string, RestError> {
            return server_.base_url();
        };
        session.token = [this]() -> base::Result<std::string, RestError> {
            return tokens_.access_token;
        };
        // The refused token is taken by value so that the coroutine frame owns its copy and does
        // not depend on the caller's string.
        session.refresh = [this](std::string refused)
            -> boost::asio::awaitable<base::Result<std::string, RestError>> {
            // Recorded before the renewal can fail, so the list counts attempts and not only
            // successes.
            refused_tokens_.push_back(refused);
            auto renewed = server_.model().refresh(tokens_.refresh_token);
            if (!renewed)
                co_return base::err(RestError(Sunucu{renewed.error().code, "yenilenemedi"}));
            // The whole pair is replaced, so the token function and a later renewal both use what
            // the server issued last.
            tokens_ = *renewed;
            co_return tokens_.access_token;
        };
        return session;
    }

    // Blocks until the coroutine has finished, so a test can look at files and request counts
    // right after the call.
    ImageResponse serve(const std::string& path) {
        return base::block_on(serve_image(context_, path));
    }
    // The hash is the whole file name, with no extension, so the type of a cached image has to
    // come from its bytes.
    fs::path cache_file(const std::string& hash) const { return data_dir_ / "gorseller" / hash; }
    // Counts each logged GET for the image, including those answered with an error or a 401.
    std::size_t downloads(const std::string& hash) {
        return server_.requests().count("GET", "/api/v1/images/" + hash);
    }

    TestServer server_;
    std::string user_id_;
    // The current pair, shared by the token and refresh functions and overwritten by a successful
    // renewal. A test that needs the old token must copy it first.
    testserver::TokenPair tokens_;
    // One entry per renewal attempt, in call order, holding the token the server had refused.
    std::vector<std::string> refused_tokens_;
    fs::path data_dir_;
    std::shared_ptr<ImageSchemeContext> context_;
};

// Failures look alike apart from their status: no body, no detail about the cause, and no-store so
// that a passing problem is not remembered as the image's answer.
void expect_failure(const ImageResponse& response, unsigned status) {
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.header("Content-Type"), "text/plain");
    EXPECT_EQ(response.header("Cache-Control"), "no-store");
    EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff");
    EXPECT_TRUE(response.body.empty());
}

// Only slashes in front are removed. In "//abc" they count as leading slashes and not as the start
// of a host name, while the one at the end of "abc/" stays and later makes the path an invalid
// hash.
TEST(ImageRequestPath, TakesThePathWithoutQueryAndLeadingSlashes) {
    const struct {
        const char* uri;
        const char* path;
    } cases[] = {
        {"virazav://localhost/abc?x=1", "abc"},
        {"http://127.0.0.1:5/abc#frag", "abc"},
        {"/abc?v=2", "abc"},
        {"//abc", "abc"},
        {"", ""},
        {"virazav://localhost", ""},
        {"abc/", "abc/"},
    };
    for (const auto& c : cases) EXPECT_EQ(image_request_path(c.uri), c.path) << c.uri;
}

TEST_F(ImageSchemeTest, AnythingButALowerCaseHashIsRefusedWith400) {
    const std::string hash = sha256_hex(kPng);
    std::string upper = hash;
    // The cast to unsigned char matters because std::toupper is undefined for negative values,
    // which a plain char can hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // One sample for each way to miss the rule: a trailing slash, upper case, 63 characters
    // instead of 64, nothing at all, and a path that would climb out of the cache directory.
    for (const std::string& path : {hash + "/", upper, hash.substr(1), std::string(), "../" + hash})
        expect_failure(serve(path), 400);
    // The refusal comes before any download, so the server's log stays empty.
    EXPECT_EQ(server_.requests().all().size(), 0u);
}

TEST_F(ImageSchemeTest, CacheHitNeedsNoSessionAndTypesBySignature) {
    const std::string png = sha256_hex(kPng);
    const std::string gif = sha256_hex(kGif);
    write_file(cache_file(png), kPng);
    write_file(cache_file(gif), kGif);
    // With no server address a download cannot succeed, so a 200 below can only come from the
    // files written above.
    context_->session.base_url = []() -> base::Result<std::string, RestError> {
        return base::err(RestError(Yerel{"sunucuya bagli degil"}));
    };

    const struct {
        std::string hash, bytes, type;
    } cases[] = {{png, kPng, "image/png"}, {gif, kGif, "image/gif"}};
    for (const auto& c : cases) {
        const ImageResponse response = serve(c.hash);
        EXPECT_EQ(response.status, 200u);
        EXPECT_EQ(response.body, c.bytes);
        EXPECT_EQ(response.header("Content-Type"), c.type);
        EXPECT_EQ(response.header("Cache-Control"), kImmutable);
        EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff");
    }
    EXPECT_EQ(server_.requests().all().size(), 0u);
}

TEST_F(ImageSchemeTest, DownloadIsServedAndStoredPrivately) {
    // The returned hash is the name under which the test server now offers the bytes. Nothing is
    // in the cache yet, so the first serve has to download.
    const std::string hash = testserver::store_image(kGif);
    const ImageResponse response = serve(hash);
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.body, kGif);
    EXPECT_EQ(response.header("Content-Type"), "image/gif");
    EXPECT_EQ(response.header("Cache-Control"), kImmutable);
    const auto logged = server_.requests().matching("GET", "/api/v1/images/" + hash);
    // ASSERT and not EXPECT, because the next line indexes the list.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].header("Authorization"), "Bearer " + tokens_.access_token);

    EXPECT_EQ(read_file(cache_file(hash)), kGif);
    struct stat info {};
    ASSERT_EQ(::stat(cache_file(hash).c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions; 0600 lets only the owner read
    // and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Only the final file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(data_dir_ / "gorseller"), {}), 1);

    // The second request is a cache hit.
    EXPECT_EQ(serve(hash).status, 200u);
    // Still one after two serves, so the second answer came from the stored file.
    EXPECT_EQ(downloads(hash), 1u);
}

TEST_F(ImageSchemeTest, CorruptCachedFileIsDeletedDownloadedAndStoredAgain) {
    const std::string hash = testserver::store_image(kPng);
    // The extra text sits behind an intact PNG signature, so only the hash comparison can tell
    // that the file is damaged.
    write_file(cache_file(hash), kPng + "degisti");

    ::testing::internal::CaptureStderr();
    const ImageResponse response = serve(hash);
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.body, kPng);
    // The log line names the hash, which shows that the damaged file was noticed and not silently
    // overwritten.
    EXPECT_NE(log.find("[core] onbellek ozeti uyusmuyor, siliniyor: " + hash), std::string::npos)
        << log;
    EXPECT_EQ(downloads(hash), 1u);
    // The file holds exactly the downloaded bytes again, without the added text.
    EXPECT_EQ(read_file(cache_file(hash)), kPng);
}

// A cached entry that opens but cannot be read is a miss like any other: the image is
// downloaded and served.
TEST_F(ImageSchemeTest, UnreadableCachedEntryGoesOnToTheDownload) {
    const std::string hash = testserver::store_image(kPng);
    // A directory takes the place of the cached file: on Linux it can be opened for reading, but
    // each read fails.
    fs::create_directories(cache_file(hash));

    const ImageResponse response = serve(hash);

    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.body, kPng);
    EXPECT_EQ(response.header("Cache-Control"), kImmutable);
    EXPECT_EQ(downloads(hash), 1u);
}

TEST_F(ImageSchemeTest, DownloadsThatAreNotTheNamedImageAre502AndNotStored) {
    // Only the hash is computed here and the image is not stored on the server; the scripted
    // replies below supply the answers.
    const std::string hash = sha256_hex(kPng);
    const struct {
        const char* name;
        Fault fault;
    } cases[] = {
        {"other bytes", Fault::reply(200, "baska-bayt", "image/png")},
        {"html", Fault::reply(200, kPng, "text/html")},
        {"svg", Fault::reply(200, kPng, "image/svg+xml")},
        {"no content type", Fault::reply(200, kPng, "")},
        {"server error", Fault::error(404, "not_found", "gorsel bulunamadi")},
    };
    for (const auto& c : cases) {
        // Removes a fault that an earlier case may have left unused, so it cannot answer for this
        // one.
        server_.faults().clear();
        server_.faults().script({.method = "GET", .path = "/api/v1/images/" + hash}, c.fault);
        expect_failure(serve(hash), 502);
        // If one case stored its bytes, the next could be answered from the cache and never reach
        // its scripted reply.
        EXPECT_FALSE(fs::exists(cache_file(hash))) << c.name;
    }
}

// Each sample is what the server sends, declared as image/png and matching its hash, so its
// first bytes alone decide.
struct SignatureCase {
    const char* name;
    std::string bytes;
    // Also the Content-Type expected in the answer when it is not null.
    const char* served_type;  // nullptr = refused
};

// Samples with zero bytes pass an explicit length, because a plain literal would end at the first
// zero: the JPEG start is 6 bytes, "JFIF" 4 and a zero 1, together 11. The avif literal is split
// since "\x1c" followed directly by "f" would be read as one longer hex escape. The truncated
// samples stop one byte or more before the signature is complete.
const SignatureCase kSignatureCases[] = {
    {"png", kPng, "image/png"},
    {"jpeg", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11) + "tarama", "image/jpeg"},
    {"gif87a", "GIF87a-kare", "image/gif"},
    {"gif89a", kGif, "image/gif"},
    {"webp", std::string("RIFF\x1a\x00\x00\x00WEBPVP8 ", 16) + "kare", "image/webp"},
    {"bmp", std::string("BM\x3e\x00\x00\x00\x00\x00\x00\x00\x36\x00", 12), nullptr},
    {"ico", std::string("\x00\x00\x01\x00\x01\x00\x10\x10", 8), nullptr},
    {"avif", std::string("\x00\x00\x00\x1c" "ftypavif\x00\x00\x00\x00", 16), nullptr},
    {"html", "<!doctype html><script>alert(1)</script>", nullptr},
    {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>", nullptr},
    {"riff that is not webp", std::string("RIFF\x1a\x00\x00\x00WAVEfmt ", 16), nullptr},
    {"truncated png", "\x89PNG", nullptr},
    {"truncated jpeg", "\xff\xd8", nullptr},
    {"truncated gif", "GIF89", nullptr},
    {"truncated webp", std::string("RIFF\x1a\x00\x00\x00WEB", 11), nullptr},
    {"empty", "", nullptr},
};

TEST_F(ImageSchemeTest, DownloadsAreServedOnlyWhenTheirSignatureIsAKnownImage) {
    for (const auto& c : kSignatureCases) {
        // Hashing the sample itself makes the hash check pass for each row, even for the empty
        // one.
        const std::string hash = sha256_hex(c.bytes);
        server_.faults().clear();
        server_.faults().script({.method = "GET", .path = "/api/v1/images/" + hash},
                                Fault::reply(200, c.bytes, "image/png"));
        const ImageResponse response = serve(hash);
        if (c.served_type == nullptr) {
            expect_failure(response, 502);
            EXPECT_FALSE(fs::exists(cache_file(hash))) << c.name;
            continue;
        }
        EXPECT_EQ(response.status, 200u) << c.name;
        EXPECT_EQ(response.body, c.bytes) << c.name;
        // Typed by the bytes, not by what the server declared.
        EXPECT_EQ(response.header("Content-Type"), c.served_type) << c.name;
        EXPECT_EQ(read_file(cache_file(hash)), c.bytes) << c.name;
    }
}

// A cached file of another format (an older version kept any image type) is never served: it is
// deleted and the download's answer counts.
TEST_F(ImageSchemeTest, CachedFilesAreServedOnlyWhenTheirSignatureIsAKnownImage) {
    // With no session, a file that is refused cannot be replaced by a download, so the answer has
    // to be 502.
    context_->session.base_url = []() -> base::Result<std::string, RestError> {
        return base::err(RestError(Yerel{"sunucuya bagli degil"}));
    };
    for (const auto& c : kSignatureCases) {
        const std::string hash = sha256_hex(c.bytes);
        write_file(cache_file(hash), c.bytes);
        const ImageResponse response = serve(hash);
        if (c.served_type == nullptr) {
            expect_failure(response, 502);
            // The file is deleted although no download could take its place.
            EXPECT_FALSE(fs::exists(cache_file(hash))) << c.name;
            continue;
        }
        EXPECT_EQ(response.status, 200u) << c.name;
        EXPECT_EQ(response.header("Content-Type"), c.served_type) << c.name;
    }
}

TEST_F(ImageSchemeTest, WithoutASessionNothingIsAsked) {
    const std::string hash = testserver::store_image(kPng);
    context_->session.base_url = []() -> base::Result<std::string, RestError> {
        return base::err(RestError(Yerel{"sunucuya bagli degil"}));
    };
    ::testing::internal::CaptureStderr();
    expect_failure(serve(hash), 502);
    // Having no server address is answered quietly, without a log line.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // The whole session is restored before the token function is replaced, so this time the
    // address is available and only the token is missing. That failure is logged.
    context_->session = logged_in_session();
    context_->session.token = []() -> base::Result<std::string, RestError> {
        return base::err(RestError(Yerel{"once giris yapilmali"}));
    };
    ::testing::internal::CaptureStderr();
    expect_failure(serve(hash), 502);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[core] gorsel alinamadi " + hash + ": "), std::string::npos) << log;
    EXPECT_EQ(server_.requests().all().size(), 0u);
}

TEST_F(ImageSchemeTest, UnauthorizedIsRenewedOnceAndRetriedOnce) {
    const std::string hash = testserver::store_image(kPng);
    // Copied now because the renewal overwrites tokens_.
    const std::string expired = tokens_.access_token;
    // The token expires on the server only. The client still holds it, so the first request is
    // sent and comes back with 401.
    server_.model().expire_access_token(expired);

    const ImageResponse response = serve(hash);
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.body, kPng);
    ASSERT_EQ(refused_tokens_.size(), 1u);
    EXPECT_EQ(refused_tokens_[0], expired);
    const auto logged = server_.requests().matching("GET", "/api/v1/images/" + hash);
    ASSERT_EQ(logged.size(), 2u);
    // tokens_ already holds the renewed pair here, so this checks that the retry used the new
    // token and not the refused one.
    EXPECT_EQ(logged[1].header("Authorization"), "Bearer " + tokens_.access_token);
}

TEST_F(ImageSchemeTest, SecondUnauthorizedOrFailedRenewalIs502) {
    const std::string hash = testserver::store_image(kPng);
    // The fault is scripted twice, so the retry with the renewed token is refused as well.
    server_.faults().script({.method = "GET", .path = "/api/v1/images/" + hash},
                            Fault::unauthorized(), 2);
    expect_failure(serve(hash), 502);
    // The second 401 does not start another renewal, which keeps a server that refuses everything
    // from causing an endless loop.
    EXPECT_EQ(refused_tokens_.size(), 1u);
    EXPECT_EQ(downloads(hash), 2u);

    server_.faults().clear();
    server_.model().expire_access_tokens(user_id_);
    // With the refresh token revoked too, the renewal itself fails after the first 401.
    server_.model().revoke_refresh_tokens(user_id_);
    ::testing::internal::CaptureStderr();
    expect_failure(serve(hash), 502);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[core] gorsel alinamadi " + hash + ": Sunucu"), std::string::npos) << log;
    // Two requests from the first half plus one from this half: a failed renewal is not followed
    // by a retry.
    EXPECT_EQ(downloads(hash), 3u);
}

TEST_F(ImageSchemeTest, HandlerAnswersOnceThroughTheResponder) {
    const std::string hash = testserver::store_image(kPng);
    base::Runtime runtime(2);
    std::promise<ImageResponse> answer;
    std::atomic<int> calls{0};
    // The handler gets the full address with its query, so this also covers the step that cuts it
    // down to the hash.
    handle_image_scheme(runtime.executor(), context_, "virazav://localhost/" + hash + "?v=1",
                        [&](ImageResponse response) {
                            // A second set_value would throw, so only the first call sets the
                            // promise and further ones are just counted.
                            if (calls.fetch_add(1) == 0) answer.set_value(std::move(response));
                        });
    auto future = answer.get_future();
    // The time limit turns an answer that never comes into a failed test instead of a hang.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const ImageResponse response = future.get();
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.body, kPng);
    runtime.stop();
    // Read after the runtime was stopped and not right after the first answer, when a second call
    // could still follow.
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace pelmaris::server
