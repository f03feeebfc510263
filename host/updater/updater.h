#pragma once
// The program's self-updater, the same for every host. It offers, downloads and installs the
// release that a signed manifest names:
//
//   GET <endpoint>  ->  {"manifest": "<JSON text>", "signature": "<.minisig file text>"}
//
// The signature is a minisign signature, with the configured public key, over the exact bytes
// of "manifest"; its trusted comment reads "version:<version>". The manifest text is
//
//   {"version": "1.2.0", "pub_date": "<RFC 3339>", "notes": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "size": <bytes>, "sha256": "<hex>"}}}
//
// so the file's size and digest are signed too: the installed bytes are exactly the signed ones.
// Only https is fetched (plain http on 127.0.0.1 when a test allows it). A version that is not
// newer than the running one is never offered.
//
// Installing replaces the running AppImage file (named by $APPIMAGE) atomically; any other way
// of running the program (a distribution package, a build tree) refuses to install: such an
// installation is updated by whatever installed it.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "host/updater/minisign.h"

namespace pelmaris::updater {

struct UpdaterSettings {
    std::string endpoint;    // the manifest's URL
    std::string public_key;  // base64 of the minisign public key file
    std::string current_version;
    std::string platform = "linux-x86_64";
    // The file an install replaces; empty: this program cannot update itself.
    std::filesystem::path install_target;
    // Tests only: plain http to 127.0.0.1 is allowed too.
    bool allow_loopback_http = false;
    std::size_t download_limit = 512 * 1024 * 1024;
};

// The file an install would replace: the running AppImage, else none.
std::filesystem::path running_appimage();

// The AppImage that `executable` runs from: `appimage` (the AppImage runtime's $APPIMAGE) when
// the executable lies inside `appdir` (the runtime's mount, $APPDIR). None for a program
// installed by a distribution package or run from a build tree, even when an AppImage that
// started it left those variables in its environment.
std::filesystem::path appimage_of(const std::filesystem::path& executable,
                                  std::string_view appimage, std::string_view appdir);

// Compares dotted release versions ("1.10.2" > "1.9.9"); a pre-release ("1.2.0-rc1") is older
// than its release. No value for a text that is not such a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Replaces `target` with `bytes` in one rename, keeping its permission bits. Refuses a target
// that is not a regular file of the current user in a writable directory.
base::Result<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                        std::string_view bytes);

// An offered release, as the interface's check answer shows it.
struct UpdateOffer {
    std::uint64_t id = 0;
    std::string current_version;
    std::string version;
    std::string date;
    std::string notes;
    boost::json::value raw;  // the signed manifest
};
boost::json::value offer_json(const UpdateOffer& offer);

// Download progress: "Started" (contentLength), "Progress" (chunkLength), "Finished".
struct DownloadEvent {
    enum class Kind { Started, Progress, Finished } kind = Kind::Started;
    std::uint64_t length = 0;
};
boost::json::value download_event_json(const DownloadEvent& event);
using ProgressSink = std::function<void(const DownloadEvent&)>;

// What a signed manifest offers for one platform.
struct SignedRelease {
    std::string version;
    std::string date;
    std::string notes;
    boost::json::value raw;  // the signed manifest
    std::string url;
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex
};

// Reads the update endpoint's reply: the minisign signature over "manifest" with `key`, then the
// manifest's version (the one the signature names), and its entry for `platform`. No value when
// the version is not newer than `current_version`. The file's URL is not checked here.
base::Result<std::optional<SignedRelease>, std::string> read_signed_manifest(
    std::string_view body, const MinisignKey& key, std::string_view current_version,
    std::string_view platform);

class Updater {
  public:
    explicit Updater(UpdaterSettings settings);

    // Fetches and verifies the manifest; no value when nothing newer is offered.
    boost::asio::awaitable<base::Result<std::optional<UpdateOffer>, std::string>> check();
    // Downloads the offered file and checks it against the signed size and digest.
    boost::asio::awaitable<base::Result<void, std::string>> download(std::uint64_t id,
                                                                     ProgressSink progress);
    // Installs what download() fetched for this offer.
    base::Result<void, std::string> install(std::uint64_t id);
    boost::asio::awaitable<base::Result<void, std::string>> download_and_install(
        std::uint64_t id, ProgressSink progress);

  private:
    struct Release {
        UpdateOffer offer;
        std::string url;
        std::uint64_t size = 0;
        std::string sha256;
        std::shared_ptr<const std::string> bytes;  // once downloaded and verified
    };
    base::Result<void, std::string> check_url(std::string_view url) const;
    std::optional<Release> release(std::uint64_t id) const;

    const UpdaterSettings settings_;
    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Release> releases_;
};

}  // namespace pelmaris::updater
