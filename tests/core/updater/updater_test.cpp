// The updater against a loopback release server: what is offered, what is refused, and that only
// the signed bytes ever replace the program file.
#include "host/updater/updater.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/base/block_on.h"
#include "core/server/image_cache.h"
#include "tests/core/updater/release_server.h"
#include "tests/core/updater/signer.h"

namespace pelmaris::updater {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Reads in binary mode so the comparison is byte for byte. A file that cannot be opened gives an
// empty string, which differs from the contents the tests expect.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// How a release is published; each field can be spoiled by a case.
struct Release {
    std::string version = "1.2.0";
    std::string signed_version;  // the trusted comment's version; empty: the same
    // 300011 bytes in all, with a recognisable end, so a download cut short would not compare
    // equal.
    std::string file = std::string(300000, 'n') + "new program";
    std::string served_file;  // what the server sends; empty: the same
    std::string file_url;     // empty: the release server's
    bool signed_by_other_key = false;
    bool altered_after_signing = false;
};

// Gives each test a directory with an old program file, a release server and a signing key of its
// own. A test publishes a release, builds an Updater from settings(), and looks at the target file
// to see whether it was touched.
class UpdaterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name keep parallel runs apart, and the removal below clears what an
        // aborted run with the same name left behind.
        root_ = fs::temp_directory_path() /
                ("pelmaris-updater-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        target_ = root_ / "Pelmaris.AppImage";
        // The temporary stream closes at the end of the statement, so the content is on the file
        // before its mode is changed.
        std::ofstream(target_) << "old program";
        // The install test expects this same mode afterwards, which shows that a replacement keeps
        // the old file's permissions.
        fs::permissions(target_, fs::perms(0750));
    }
    void TearDown() override { fs::remove_all(root_); }

    // Settings with which a published release is accepted. Tests that need a refusal change a
    // single field, so the refusal can be traced to it. The endpoint must match the path that
    // publish() fills.
    UpdaterSettings settings() const {
        UpdaterSettings s;
        s.endpoint = server_.url("/indir/latest.json");
        s.public_key = signer_.key_setting();
        s.current_version = "1.1.22";
        s.install_target = target_;
        s.allow_loopback_http = true;
        return s;
    }

    // Builds the manifest, signs its text and puts manifest and program on the server. Publishing
    // again replaces the manifest, so one test can go through several releases.
    void publish(const Release& release) {
        json::object file;
        file["url"] = release.file_url.empty()
                          ? server_.url("/indir/Pelmaris-" + release.version + ".AppImage")
                          : release.file_url;
        // Size and hash describe the file as released, never served_file; that gap lets a test
        // serve bytes other than the signed ones.
        file["size"] = release.file.size();
        file["sha256"] = server::sha256_hex(release.file);
        json::object manifest;
        manifest["version"] = release.version;
        manifest["pub_date"] = "2026-12-01T10:00:00Z";
        manifest["notes"] = "Daha hizli acilis";
        manifest["platforms"] = json::object{{"linux-x86_64", file}};
        // Serialised once, and the same string is both signed and published. A second
        // serialisation would have to match it byte for byte for the signature to hold.
        const std::string text = json::serialize(manifest);
        // The signed comment names the version a second time, so a signature made for 1.3.0 can be
        // paired with a manifest that says 1.2.0.
        const std::string comment =
            "version:" +
            (release.signed_version.empty() ? release.version : release.signed_version);
        // The temporary Signer has a fresh random key, so the signature is well formed and fails
        // just because the key is not the configured one.
        const std::string signature = release.signed_by_other_key ? Signer().sign(text, comment)
                                                                  : signer_.sign(text, comment);
        std::string published = text;
        // Both words have five letters, so the manifest stays valid JSON of the same length and
        // only the signature can reveal the change.
        if (release.altered_after_signing) published.replace(published.find("hizli"), 5, "yavas");
        // The manifest travels as a JSON string inside the outer object, not as a nested object,
        // which preserves the exact signed bytes.
        server_.put("/indir/latest.json", json::serialize(json::object{{"manifest", published},
                                                                       {"signature", signature}}));
        server_.put("/indir/Pelmaris-" + release.version + ".AppImage",
                    release.served_file.empty() ? release.file : release.served_file);
    }

    fs::path root_;
    fs::path target_;
    ReleaseServer server_;
    Signer signer_;
};

// Follows one release the whole way: check, a premature install, download with progress, and the
// replaced file. The premature install must fail without using up the offer, because the same id
// is downloaded and installed afterwards.
TEST_F(UpdaterTest, OffersASignedNewerReleaseAndInstallsExactlyItsBytes) {
    const Release release;
    publish(release);
    Updater updater(settings());
    const auto offer = base::block_on(updater.check());
    ASSERT_TRUE(offer.ok()) << offer.error();
    ASSERT_TRUE(offer->has_value());
    // Two layers are unwrapped: the result, which may be an error, and the optional, which is
    // empty when there is nothing newer.
    const UpdateOffer& update = **offer;
    EXPECT_EQ(update.version, "1.2.0");
    EXPECT_EQ(update.current_version, "1.1.22");
    EXPECT_EQ(update.notes, "Daha hizli acilis");
    const json::value shown = offer_json(update);
    EXPECT_EQ(shown.at("version"), "1.2.0");
    EXPECT_EQ(shown.at("date"), "2026-12-01T10:00:00Z");
    EXPECT_EQ(shown.at("rawJson").at("version"), "1.2.0");

    // Installing before downloading has nothing to install.
    EXPECT_FALSE(updater.install(update.id).ok());
    EXPECT_EQ(read_file(target_), "old program");

    // The callback writes into this vector by reference. block_on returns after the work is
    // finished, so the list is complete when it is read.
    std::vector<DownloadEvent> events;
    const auto installed = base::block_on(updater.download_and_install(
        update.id, [&](const DownloadEvent& e) { events.push_back(e); }));
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(read_file(target_), release.file);
    EXPECT_EQ(fs::status(target_).permissions(), fs::perms(0750));

    // Started with the signed size, chunks adding up to it, then Finished.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(json::serialize(download_event_json(events.front())),
              R"({"event":"Started","data":{"contentLength":)" +
                  std::to_string(release.file.size()) + "}}");
    EXPECT_EQ(json::serialize(download_event_json(events.back())), R"({"event":"Finished"})");
    std::uint64_t received = 0;
    // Skips the first and last event, which were checked above. With three events that leaves
    // index 1 alone; the size check before it keeps the range from being empty.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress) << i;
        EXPECT_GT(events[i].length, 0u) << i;
        received += events[i].length;
    }
    // Equal to the signed size, so no chunk was reported twice or left out.
    EXPECT_EQ(received, release.file.size());
    EXPECT_EQ(json::serialize(download_event_json({DownloadEvent::Kind::Progress, 5})),
              R"({"event":"Progress","data":{"chunkLength":5}})");
    // No temporary file is left beside the program.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

// Separates the three results of a check: an offer, nothing newer, and a failure. A release that
// is merely not newer must count as nothing, while a bad signature, an unreadable version or a
// forbidden address must be an error.
TEST_F(UpdaterTest, ChecksThatOfferNothingOrFail) {
    enum class Outcome { offer, nothing, failure };
    struct Case {
        const char* what;
        Release release;
        Outcome outcome;
    };
    // The running version is 1.1.22. Parts compare as numbers: 1.1.9 is older since 9 is below 22,
    // although as text "9" sorts after "2", and 1.10.0 is newer since 10 is above 1. 1.1.22-rc1
    // comes before 1.1.22, so it is not offered.
    const Case cases[] = {
        {"signed by another key", {.signed_by_other_key = true}, Outcome::failure},
        {"manifest altered after signing", {.altered_after_signing = true}, Outcome::failure},
        {"signature made for another version", {.signed_version = "1.3.0"}, Outcome::failure},
        {"same version", {.version = "1.1.22"}, Outcome::nothing},
        {"downgrade", {.version = "1.1.9"}, Outcome::nothing},
        {"downgrade by major", {.version = "0.9.99"}, Outcome::nothing},
        {"pre-release of the running version", {.version = "1.1.22-rc1"}, Outcome::nothing},
        {"newer patch", {.version = "1.1.23"}, Outcome::offer},
        {"newer with more digits", {.version = "1.10.0"}, Outcome::offer},
        {"not a version", {.version = "yeni"}, Outcome::failure},
        {"file over plain http elsewhere",
         {.file_url = "http://ornek.com/Pelmaris.AppImage"},
         Outcome::failure},
    };
    for (const auto& c : cases) {
        publish(c.release);
        // A new Updater for each case, so no offer from the case before can influence the result.
        Updater updater(settings());
        const auto offer = base::block_on(updater.check());
        // The error has to be tested first, because the optional exists only in a successful
        // result.
        const Outcome got = !offer.ok()          ? Outcome::failure
                            : offer->has_value() ? Outcome::offer
                                                 : Outcome::nothing;
        EXPECT_EQ(got, c.outcome) << c.what << (offer.ok() ? "" : ": " + offer.error());
    }
    // Even the checks that made an offer leave the program alone; replacing it takes a download
    // and an install.
    EXPECT_EQ(read_file(target_), "old program");
}

// The manifest is signed correctly in each round and only the served bytes differ from it. The
// check therefore succeeds, and the refusal has to come from the download.
TEST_F(UpdaterTest, BytesOtherThanTheSignedOnesAreNeverInstalled) {
    const std::string file = std::string(3000, 'n') + "new program";
    std::string flipped = file;
    flipped[10] = 'x';
    // Against the signed 3011 bytes: the same length with one byte changed, which the hash alone
    // can catch, then 3012 bytes, then 3010.
    for (const std::string& served : {flipped, file + "!", file.substr(0, file.size() - 1)}) {
        publish({.file = file, .served_file = served});
        Updater updater(settings());
        const auto offer = base::block_on(updater.check());
        ASSERT_TRUE(offer.ok() && offer->has_value());
        const auto id = (*offer)->id;
        EXPECT_FALSE(base::block_on(updater.download(id, {})).ok());
        // A failed download must leave nothing behind that install would accept, and the combined
        // call must not get round the same checks.
        EXPECT_FALSE(updater.install(id).ok());
        EXPECT_FALSE(base::block_on(updater.download_and_install(id, {})).ok());
        EXPECT_EQ(read_file(target_), "old program");
    }
}

// Plain HTTP needs both the switch and a loopback address. The first part takes away the switch,
// the second keeps it and names another host.
TEST_F(UpdaterTest, OnlyHttpsUnlessATestAllowsLoopback) {
    publish({});
    UpdaterSettings plain = settings();
    plain.allow_loopback_http = false;
    EXPECT_FALSE(base::block_on(Updater(plain).check()).ok());
    // Zero requests show that the address was refused before anything was sent, not after an
    // answer came back.
    EXPECT_EQ(server_.requests("/indir/latest.json"), 0);

    UpdaterSettings elsewhere = settings();
    elsewhere.endpoint = "http://ornek.com/indir/latest.json";
    EXPECT_FALSE(base::block_on(Updater(elsewhere).check()).ok());

    EXPECT_TRUE(base::block_on(Updater(settings()).check()).ok());
    // One request for the one permitted check; the two refused ones added none.
    EXPECT_EQ(server_.requests("/indir/latest.json"), 1);
}

// The id 77 is used before any check has made an offer, so neither call has something to refer to.
TEST_F(UpdaterTest, UnknownOffersAndMissingTargetsAreRefused) {
    publish({});
    UpdaterSettings packaged = settings();
    packaged.install_target.clear();  // not an AppImage: no self-update
    Updater updater(packaged);
    EXPECT_FALSE(updater.install(77).ok());
    EXPECT_FALSE(base::block_on(updater.download(77, {})).ok());
    const auto offer = base::block_on(updater.check());
    ASSERT_TRUE(offer.ok() && offer->has_value());
    // The download does not depend on the install target. The missing target matters only to
    // install, which refuses next.
    EXPECT_TRUE(base::block_on(updater.download((*offer)->id, {})).ok());
    EXPECT_FALSE(updater.install((*offer)->id).ok());
    EXPECT_EQ(read_file(target_), "old program");
}

// appimage_of takes the executable's path and the two AppImage variables and gives the file to
// replace, or an empty path when the program does not run from that mount. The variables alone
// prove nothing, since a child process inherits them from whatever started it.
TEST(InstallTarget, OnlyAProgramInsideItsAppImageMountCanReplaceItself) {
    struct Case {
        const char* executable;
        const char* appimage;
        const char* appdir;
        const char* target;
    };
    // The mount is compared by whole path components: .mount_PelmaX10 begins with the text
    // .mount_PelmaX1 but is another directory. The path with ".." begins inside the mount yet
    // leads to /tmp/x/pelmaris. A trailing slash on the mount makes no difference, while a
    // relative AppImage or mount path gives an empty target.
    const Case cases[] = {
        {"/tmp/.mount_PelmaX1/usr/bin/pelmaris", "/home/ada/Pelmaris.AppImage",
         "/tmp/.mount_PelmaX1", "/home/ada/Pelmaris.AppImage"},
        {"/tmp/.mount_PelmaX1/usr/bin/pelmaris", "/home/ada/Pelmaris.AppImage",
         "/tmp/.mount_PelmaX1/", "/home/ada/Pelmaris.AppImage"},
        // Installed by the Debian package: its package manager updates it, even when another
        // AppImage started it and left its variables behind.
        {"/usr/bin/pelmaris", "", "", ""},
        {"/usr/bin/pelmaris", "/home/ada/Other.AppImage", "/tmp/.mount_OtherY2", ""},
        {"/usr/bin/pelmaris", "/home/ada/Other.AppImage", "", ""},
        {"/tmp/.mount_PelmaX10/usr/bin/pelmaris", "/home/ada/Pelmaris.AppImage",
         "/tmp/.mount_PelmaX1", ""},
        {"/tmp/.mount_PelmaX1/../x/pelmaris", "/home/ada/Pelmaris.AppImage", "/tmp/.mount_PelmaX1",
         ""},
        {"/tmp/.mount_PelmaX1/usr/bin/pelmaris", "Pelmaris.AppImage", "/tmp/.mount_PelmaX1", ""},
        {"/tmp/.mount_PelmaX1/usr/bin/pelmaris", "/home/ada/Pelmaris.AppImage", "relative", ""},
        {"/home/ada/src/build/bin/pelmaris", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(appimage_of(c.executable, c.appimage, c.appdir), fs::path(c.target))
            << c.executable << " with APPIMAGE=" << c.appimage << " APPDIR=" << c.appdir;
    }
}

TEST_F(UpdaterTest, APackagedInstallationSaysItCannotUpdateItself) {
    publish({});
    UpdaterSettings packaged = settings();
    // The AppImage variable names the real test file. If it were taken although the executable
    // lies outside the mount, the install would overwrite that file and the last check would show
    // it.
    packaged.install_target =
        appimage_of("/usr/bin/pelmaris", target_.string(), "/tmp/.mount_OtherY2");
    Updater updater(packaged);
    const auto offer = base::block_on(updater.check());
    ASSERT_TRUE(offer.ok() && offer->has_value());
    // Downloaded first, so the failure of install is down to the missing target and not to missing
    // bytes.
    ASSERT_TRUE(base::block_on(updater.download((*offer)->id, {})).ok());
    const auto installed = updater.install((*offer)->id);
    ASSERT_FALSE(installed.ok());
    // The exact text is compared, so a change to this message has to be made here as well.
    EXPECT_EQ(installed.error(), "bu kurulum kendini guncelleyemez");
    EXPECT_EQ(read_file(target_), "old program");
}

// A replacement needs an existing regular file. Refused are an empty path, a missing file, a
// directory and a symbolic link, and the plain file is replaced at the end to show that the same
// call can succeed.
TEST(ReplaceFile, RefusesWhatIsNotAPlainFileOfOurs) {
    const fs::path root =
        fs::temp_directory_path() / ("pelmaris-replace-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // Creates the root along with the directory used as a wrong target.
    fs::create_directories(root / "dizin");
    std::ofstream(root / "gercek") << "old";
    fs::create_symlink(root / "gercek", root / "baglanti");
    for (const fs::path& target : {fs::path(), root / "yok", root / "dizin", root / "baglanti"}) {
        EXPECT_FALSE(replace_file_atomically(target, "new").ok()) << target;
    }
    // The link points at this file, so following it would have left "new" here.
    EXPECT_EQ(read_file(root / "gercek"), "old");
    EXPECT_TRUE(replace_file_atomically(root / "gercek", "new").ok());
    EXPECT_EQ(read_file(root / "gercek"), "new");
    fs::remove_all(root);
}

// The order is that of a against b: 1 when a is newer, -1 when older, 0 when equal, and no value
// when a version cannot be read.
TEST(Versions, CompareAsReleaseNumbers) {
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> order;
    };
    // Missing parts count as zero, so 1.2 equals 1.2.0. The first differing part decides, so 2.0
    // beats 1.99.99. A pre-release comes before its own release but after the previous one:
    // 1.2.1-rc1 is newer than 1.2.0. An empty string, an empty part, a leading letter and a
    // trailing dot give no order at all, rather than being read as zero.
    const Case cases[] = {
        {"1.1.22", "1.1.22", 0},       {"1.1.23", "1.1.22", 1},       {"1.10.0", "1.9.9", 1},
        {"2.0", "1.99.99", 1},         {"1.2", "1.2.0", 0},           {"1.2.0-rc1", "1.2.0", -1},
        {"1.2.0-rc2", "1.2.0-rc1", 1}, {"1.2.1-rc1", "1.2.0", 1},     {"", "1.0", std::nullopt},
        {"1..2", "1.0", std::nullopt}, {"v1.2", "1.0", std::nullopt}, {"1.2.", "1.0", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    }
}

}  // namespace
}  // namespace pelmaris::updater
