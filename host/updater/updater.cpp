/*
 * Finds, downloads and installs a newer signed release of the program. check() fetches the
 * manifest, has its signature and version verified, and stores the offer under a new id;
 * download() and install() take that id. Downloaded bytes are kept in memory and attached to the
 * stored release only after their size and digest match, and install() refuses a release without
 * them. The map of releases is the shared state: a mutex guards it, and the work is done on copies
 * so that no lock is held across a network wait.
 */
#include "host/updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "core/base/json.h"
#include "core/server/http_transport.h"
#include "core/server/image_cache.h"
#include "core/server/rest_client.h"
#include "host/updater/minisign.h"

namespace pelmaris::updater {

namespace json = boost::json;
using base::err;

namespace {

// Splits "1.10.2" into 1, 10 and 2. Gives no value for an empty part ("1..2", "1."), a sign, any
// other character, or a number too large for 64 bits.
std::optional<std::vector<std::uint64_t>> version_numbers(std::string_view text) {
    std::vector<std::uint64_t> numbers;
    for (;;) {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc{} || end == text.data()) return std::nullopt;
        numbers.push_back(value);
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        if (text.empty()) return numbers;
        if (text.front() != '.') return std::nullopt;
        text.remove_prefix(1);
    }
}

// Writes all of `bytes`, retrying short writes.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            // A signal that interrupts the call before anything is written is not a failure; the
            // same bytes are tried again.
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

// Works on the path texts alone and touches no file. Relative or empty values give no result,
// since they could not be compared with the executable's absolute path.
std::filesystem::path appimage_of(const std::filesystem::path& executable,
                                  std::string_view appimage, std::string_view appdir) {
    if (appimage.empty() || appimage.front() != '/' || appdir.empty() || appdir.front() != '/' ||
        !executable.is_absolute())
        return {};
    std::filesystem::path mount = std::filesystem::path(appdir).lexically_normal();
    // A trailing slash leaves an empty last element that would spoil the comparison, so "/tmp/m/"
    // becomes "/tmp/m".
    if (!mount.has_filename()) mount = mount.parent_path();
    const auto inside = executable.lexically_normal().lexically_relative(mount);
    // With the mount "/tmp/m", "/tmp/m/usr/bin/p" becomes "usr/bin/p" and is accepted, while
    // "/usr/bin/p" becomes "../../usr/bin/p" and is refused.
    if (inside.empty() || *inside.begin() == ".." || inside == ".") return {};
    return std::filesystem::path(appimage);
}

std::filesystem::path running_appimage() {
    // The AppImage runtime names the image file and the mount it runs the program from.
    std::error_code error;
    // The link gives the real path of the running program, whatever name it was started by.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    const char* image = std::getenv("APPIMAGE");
    const char* mount = std::getenv("APPDIR");
    return appimage_of(executable, image ? image : "", mount ? mount : "");
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    // The dash stays with the second part: "1.2.0-rc1" gives "1.2.0" and "-rc1". An empty second
    // part therefore means a full release.
    const auto split = [](std::string_view text) {
        const auto dash = text.find('-');
        return std::pair{text.substr(0, dash),
                         dash == std::string_view::npos ? std::string_view() : text.substr(dash)};
    };
    const auto [a_release, a_pre] = split(a);
    const auto [b_release, b_pre] = split(b);
    const auto a_numbers = version_numbers(a_release);
    const auto b_numbers = version_numbers(b_release);
    if (!a_numbers || !b_numbers) return std::nullopt;
    const std::size_t count = std::max(a_numbers->size(), b_numbers->size());
    for (std::size_t i = 0; i < count; ++i) {
        // Missing parts count as 0, so "1.2" equals "1.2.0". Numbers are compared as numbers,
        // which puts 1.10 after 1.9.
        const auto x = i < a_numbers->size() ? (*a_numbers)[i] : 0;
        const auto y = i < b_numbers->size() ? (*b_numbers)[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    // Reached only with equal release numbers. The side without a suffix is the finished release
    // and so the newer one.
    if (a_pre.empty() != b_pre.empty()) return a_pre.empty() ? 1 : -1;
    // Two suffixes are compared as text: "-beta1" comes before "-rc1".
    if (a_pre != b_pre) return a_pre < b_pre ? -1 : 1;
    return 0;
}

// Writes a complete new file beside the target and renames it over the old one. Until the rename,
// a failure leaves the old file in place under its name.
base::Result<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                        std::string_view bytes) {
    if (target.empty()) return err(std::string("bu kurulum kendini guncelleyemez"));
    struct stat info {};
    // lstat does not follow links, so a symbolic link is refused; the rename would replace the
    // link and not the file it points to.
    if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return err(std::string("guncellenecek dosya bulunamadi: " + target.string()));
    }
    if (info.st_uid != ::geteuid()) {
        return err(std::string("guncellenecek dosya bu kullanicinin degil: " + target.string()));
    }
    const std::filesystem::path directory = target.parent_path();
    // Creating the temporary file and renaming it both change the directory, so write access to
    // the target itself is not enough.
    if (::access(directory.c_str(), W_OK) != 0) {
        return err(
            std::string("guncellenecek dosyanin dizinine yazilamiyor: " + directory.string()));
    }
    // Kept in the target's own directory because a rename works only within one file system.
    std::string temporary = (directory / ".pelmaris-guncelleme-XXXXXX").string();
    // Replaces the X characters in the string with the name it chose, which the later rename and
    // unlink use.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return err(std::string("gecici guncelleme dosyasi olusturulamadi"));
    // The order matters: the contents are flushed before the rename, so that after a crash the
    // target's name does not lead to a half-written file. mkstemp creates the file for its owner
    // only, so the old mode is copied, without its file type bits: 0100755 becomes 0755. That
    // keeps the program executable.
    const bool written =
        write_all(fd, bytes) && ::fchmod(fd, info.st_mode & 07777) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        // The temporary file is already removed here, so a failed attempt leaves nothing behind
        // under its name.
        return err(std::string("guncelleme dosyasi yazilamadi: " + target.string()));
    }
    // The rename itself reaches the disk with the directory.
    if (const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

json::value offer_json(const UpdateOffer& offer) {
    json::object object;
    object["id"] = offer.id;
    object["currentVersion"] = offer.current_version;
    object["version"] = offer.version;
    // An absent date or note is held as an empty string and becomes null for the interface.
    object["date"] = offer.date.empty() ? json::value(nullptr) : json::value(offer.date);
    object["body"] = offer.notes.empty() ? json::value(nullptr) : json::value(offer.notes);
    object["rawJson"] = offer.raw;
    return object;
}

// The length is the whole file's size for "Started" but only the new bytes for "Progress".
// "Finished" carries no data member.
json::value download_event_json(const DownloadEvent& event) {
    json::object object;
    switch (event.kind) {
        case DownloadEvent::Kind::Started:
            object["event"] = "Started";
            object["data"] = json::object{{"contentLength", event.length}};
            break;
        case DownloadEvent::Kind::Progress:
            object["event"] = "Progress";
            object["data"] = json::object{{"chunkLength", event.length}};
            break;
        case DownloadEvent::Kind::Finished:
            object["event"] = "Finished";
            break;
    }
    return object;
}

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

base::Result<void, std::string> Updater::check_url(std::string_view url) const {
    auto target = server::parse_target(url);
    if (!target) return err(std::string("guncelleme adresi gecersiz"));
    if (target->scheme == server::WebScheme::Https) return {};
    if (target->scheme == server::WebScheme::Http && settings_.allow_loopback_http &&
        target->host == "127.0.0.1") {
        return {};
    }
    return err(std::string("guncelleme yalnizca https ile indirilir: " + target->display_url));
}

// The manifest's fields are read only after its signature holds. Three outcomes are possible: an
// error, no value when there is nothing newer, or a release whose file details are complete.
base::Result<std::optional<SignedRelease>, std::string> read_signed_manifest(
    std::string_view body, const MinisignKey& key, std::string_view current_version,
    std::string_view platform) {
    using Answer = base::Result<std::optional<SignedRelease>, std::string>;
    // The envelope: the signed manifest text and its signature.
    auto envelope = base::parse_json(body);
    const json::object* outer =
        envelope && envelope->is_object() ? &envelope->as_object() : nullptr;
    const json::value* manifest_text = outer ? outer->if_contains("manifest") : nullptr;
    const json::value* signature = outer ? outer->if_contains("signature") : nullptr;
    if (!manifest_text || !manifest_text->is_string() || !signature || !signature->is_string()) {
        return Answer(err(std::string("surum bilgisi bicimi gecersiz")));
    }
    // The manifest travels as a string inside the envelope, so the signature can be checked over
    // its exact bytes; writing a parsed object out again could change them. The view points into
    // `envelope`, which must stay alive.
    const std::string_view signed_text = manifest_text->as_string();
    auto comment = verify_minisign(key, signed_text, signature->as_string());
    if (!comment) return Answer(err("surum bilgisi imzasi gecersiz: " + comment.error()));

    auto manifest = base::parse_json(signed_text);
    if (!manifest || !manifest->is_object()) {
        return Answer(err(std::string("surum bilgisi bicimi gecersiz")));
    }
    const json::object& fields = manifest->as_object();
    const auto version_text = base::text_member(*manifest, "version");
    const std::optional<std::string> version =
        version_text ? std::optional<std::string>(*version_text) : std::nullopt;
    // Comparing the version with itself tests its form: the result has a value only for a valid
    // version text.
    if (!version || !compare_versions(*version, *version)) {
        return Answer(err(std::string("surum bilgisinde gecerli bir surum yok")));
    }
    // The signature names the version it was made for.
    if (*comment != "version:" + *version) {
        return Answer(err("imzali surum sunulanla ayni degil: " + *comment));
    }
    const auto newer = compare_versions(*version, current_version);
    // An equal or older version is a normal answer, not an error: with 1.2.0 running, a manifest
    // for 1.2.0 compares as 0 and gives no value. A running version that cannot be parsed gives
    // none either. This comes before the platform lookup, so an old manifest without this platform
    // raises no error.
    if (!newer || *newer <= 0) return Answer(std::optional<SignedRelease>());

    const json::value* platforms = fields.if_contains("platforms");
    const json::value* entry =
        platforms && platforms->is_object()
            ? platforms->as_object().if_contains(json::string_view(platform.data(), platform.size()))
            : nullptr;
    if (!entry || !entry->is_object()) {
        return Answer(err("bu platform icin surum yok: " + std::string(platform)));
    }
    const auto url = base::text_member(*entry, "url");
    const auto sha256 = base::text_member(*entry, "sha256");
    const auto size = base::uint_member(*entry, "size");
    // A SHA-256 digest is 32 bytes, hence 64 hex digits. Only the length is tested here; text that
    // is not hex fails later, when it is compared with the real digest.
    if (!url || !sha256 || sha256->size() != 64 || !size) {
        return Answer(err(std::string("surum dosyasi bilgisi eksik")));
    }

    SignedRelease release;
    release.version = *version;
    // The date and notes are optional and become empty strings when absent.
    release.date = std::string(base::text_member(*manifest, "pub_date").value_or(""));
    release.notes = std::string(base::text_member(*manifest, "notes").value_or(""));
    release.raw = *manifest;
    release.url = std::string(*url);
    release.size = *size;
    release.sha256 = std::string(*sha256);
    // The digest is later compared as text, so upper-case digits would not match.
    for (char& c : release.sha256)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return Answer(std::optional<SignedRelease>(std::move(release)));
}

// Settings are checked before anything is sent, so a bad key or address costs no request. A
// release is stored only after its address and size have passed too.
boost::asio::awaitable<base::Result<std::optional<UpdateOffer>, std::string>> Updater::check() {
    using Answer = base::Result<std::optional<UpdateOffer>, std::string>;
    auto key = parse_public_key_setting(settings_.public_key);
    if (!key) co_return Answer(err(key.error()));
    if (auto allowed = check_url(settings_.endpoint); !allowed)
        co_return Answer(err(allowed.error()));

    server::HttpRequestSpec request;
    request.url = settings_.endpoint;
    request.reply_limit = server::kJsonReplyLimit;
    auto reply = co_await server::send_request(std::move(request));
    if (!reply) co_return Answer(err("surum bilgisi alinamadi: " + reply.error().description));
    if (reply->status != 200) {
        co_return Answer(err("surum bilgisi alinamadi: HTTP " + std::to_string(reply->status)));
    }
    if (!reply->body) co_return Answer(err("surum bilgisi okunamadi: " + reply->body.error()));

    auto signed_release = read_signed_manifest(*reply->body, *key, settings_.current_version,
                                               settings_.platform);
    if (!signed_release) co_return Answer(err(std::move(signed_release).error()));
    // The outer result holds an error or an answer; the inner optional says whether there is a
    // release at all.
    if (!*signed_release) co_return Answer(std::optional<UpdateOffer>());
    SignedRelease& offered = **signed_release;
    if (auto allowed = check_url(offered.url); !allowed) co_return Answer(err(allowed.error()));
    // Refused before an id is given out, so an offer that is too large can never be asked for by
    // download().
    if (offered.size > settings_.download_limit) {
        co_return Answer(err(std::string("surum dosyasi cok buyuk")));
    }

    Release release;
    release.offer.current_version = settings_.current_version;
    release.offer.version = std::move(offered.version);
    release.offer.date = std::move(offered.date);
    release.offer.notes = std::move(offered.notes);
    release.offer.raw = std::move(offered.raw);
    release.url = std::move(offered.url);
    release.size = offered.size;
    release.sha256 = std::move(offered.sha256);
    {
        // The lock covers only the id and the map entry, after the network wait is over.
        std::lock_guard lock(mutex_);
        // Ids start at 1, and each successful check takes a new one even for the same version, so
        // earlier offers keep their entries.
        release.offer.id = next_id_++;
        releases_[release.offer.id] = release;
    }
    co_return Answer(std::optional<UpdateOffer>(release.offer));
}

// Returns a copy, so callers can go on without the lock. The downloaded bytes are behind a shared
// pointer, so copying a release does not copy the file.
std::optional<Updater::Release> Updater::release(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    const auto found = releases_.find(id);
    if (found == releases_.end()) return std::nullopt;
    return found->second;
}

boost::asio::awaitable<base::Result<void, std::string>> Updater::download(std::uint64_t id,
                                                                          ProgressSink progress) {
    using Answer = base::Result<void, std::string>;
    auto found = release(id);
    if (!found) co_return Answer(err(std::string("guncelleme bulunamadi")));
    if (auto allowed = check_url(found->url); !allowed) co_return Answer(err(allowed.error()));
    // Sent before the request, with the signed size as the total, so progress can be shown against
    // it from the start.
    if (progress) progress({DownloadEvent::Kind::Started, found->size});

    server::HttpRequestSpec request;
    request.url = found->url;
    // The signed size is also the limit on the reply, so a longer body than was signed is not
    // wanted in memory.
    request.reply_limit = static_cast<std::size_t>(found->size);
    std::uint64_t reported = 0;
    if (progress) {
        // The lambda refers to this coroutine's own variables, which stay alive because the
        // request is awaited below.
        request.on_body_progress = [&progress, &reported](std::size_t received) {
            // `received` is a running total, while the event wants the difference: totals of 1000
            // and then 1500 are reported as 1000 and 500. A total that did not grow is dropped,
            // which also keeps the unsigned subtraction from wrapping.
            if (received <= reported) return;
            progress({DownloadEvent::Kind::Progress, received - reported});
            reported = received;
        };
    }
    auto reply = co_await server::send_request(std::move(request));
    if (!reply) co_return Answer(err("guncelleme indirilemedi: " + reply.error().description));
    if (reply->status != 200) {
        co_return Answer(err("guncelleme indirilemedi: HTTP " + std::to_string(reply->status)));
    }
    if (!reply->body) co_return Answer(err("guncelleme indirilemedi: " + reply->body.error()));
    auto bytes = std::make_shared<const std::string>(std::move(*reply->body));
    // Exactly the signed bytes, or nothing.
    if (bytes->size() != found->size || server::sha256_hex(*bytes) != found->sha256) {
        co_return Answer(err(std::string("indirilen guncelleme imzali dosyayla ayni degil")));
    }
    if (progress) {
        // Bytes that came with the reply's head were not reported yet.
        if (bytes->size() > reported) {
            // With 2000 bytes received and 1500 reported, this sends the last 500, so the chunks
            // add up to the announced size.
            progress({DownloadEvent::Kind::Progress, bytes->size() - reported});
        }
        // Sent only after the digest has matched, so a failed download ends without "Finished".
        progress({DownloadEvent::Kind::Finished, 0});
    }
    // Taken after the last progress call, so the sink never runs with the mutex held.
    std::lock_guard lock(mutex_);
    releases_[id].bytes = std::move(bytes);
    co_return Answer();
}

base::Result<void, std::string> Updater::install(std::uint64_t id) {
    auto found = release(id);
    if (!found) return err(std::string("guncelleme bulunamadi"));
    // The bytes are set only by a download that passed its checks, so a failed one also ends here.
    if (!found->bytes) return err(std::string("guncelleme henuz indirilmedi"));
    // Checked again: the bytes written are the signed ones, whatever happened since.
    if (found->bytes->size() != found->size || server::sha256_hex(*found->bytes) != found->sha256) {
        return err(std::string("indirilen guncelleme imzali dosyayla ayni degil"));
    }
    // `found` holds its own reference to the bytes, so they stay valid during the write even if
    // another download replaces the stored ones. An empty install target is refused inside.
    return replace_file_atomically(settings_.install_target, *found->bytes);
}

boost::asio::awaitable<base::Result<void, std::string>> Updater::download_and_install(
    std::uint64_t id, ProgressSink progress) {
    // "Finished" is reported by the download, before the install starts, so only this function's
    // result tells whether the file was replaced.
    auto downloaded = co_await download(id, std::move(progress));
    if (!downloaded) co_return downloaded;
    co_return install(id);
}

}  // namespace pelmaris::updater
