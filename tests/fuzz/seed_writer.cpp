// Writes the seed corpus of every fuzz target: valid inputs made by the core's own encoders (and,
// for the server's JSON, records shaped as the chat server sends them). Run it after a change to
// a format and commit what it writes:  fuzz_seed_writer tests/fuzz/corpus
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/gateway/frame.h"
#include "core/selftest/quic_self_test.h"
#include "core/server/records_rules.h"
#include "core/shell/command_table.h"
#include "core/shell/core_packet.h"
#include "tests/core/updater/signer.h"
#include "tests/fuzz/fuzz_key.h"

using namespace pelmaris;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Exactly 64 lowercase hex digits, the length the image path target demands of any hash
// is_image_hash accepts. The same value fills the avatar hashes and the image paths.
constexpr std::string_view kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Lays seeds out as root/target/name. The corpus driver lists a folder one level deep, so it has
// to be given a target's folder, not the root. Nothing is deleted here: after a seed is renamed,
// its old file stays and keeps being run.
class Corpus {
  public:
    explicit Corpus(fs::path root) : root_(std::move(root)) {}

    void write(std::string_view target, std::string_view name, std::string_view bytes) {
        const fs::path dir = root_ / target;
        fs::create_directories(dir);
        // Binary mode keeps encoded bytes such as 0x0A unchanged on every platform, and trunc
        // makes a second run replace a seed rather than append to it.
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A stream that failed to open is also false here, so an unwritable path ends the run
        // instead of leaving a seed out silently.
        if (!out) throw std::runtime_error("cannot write " + (dir / name).string());
    }
    void write_json(std::string_view target, std::string_view name, const json::value& value) {
        write(target, name, json::serialize(value));
    }

  private:
    fs::path root_;
};

// The encoded message is stored both bare and as a packet's payload, because the target decodes
// its input as a packet, then that packet's payload as a message, and also the whole input as a
// message.
void core_packets(Corpus& corpus) {
    const shell::Message message{.id = "1001", .channel_id = "c7", .sender_id = "u3",
                                 .content = "merhaba dünya", .timestamp = 1700000000123, .type = 2};
    const std::string encoded = shell::encode_message(message);
    corpus.write("core_packet", "message", encoded);
    corpus.write("core_packet", "message_packet",
                 shell::encode_core_packet(4, encoded, 1700000000456));
    // Edge values for the round trip: an empty payload with timestamp 0 here, a type below zero in
    // the next seed.
    corpus.write("core_packet", "ping", shell::encode_core_packet(1, "", 0));
    corpus.write("core_packet", "negative_type", shell::encode_core_packet(-7, "x", 1));
    corpus.write("core_packet", "error",
                 shell::encode_error_packet(shell::CoreError::server_error("kod", "mesaj", 6)));
}

void gateway_frames(Corpus& corpus) {
    corpus.write("gateway_frame", "ping", gateway::gateway_frame_text("ping", std::nullopt));
    corpus.write("gateway_frame", "message_create",
                 gateway::gateway_frame_text(
                     "message_create",
                     json::value{{"id", "1001"}, {"channel_id", "c7"}, {"content", "selam"},
                                 {"author", {{"id", "u3"}, {"username", "ali"}}}}));
    // Written by hand because gateway_frame_text is given only an operation and data, so it has no
    // place for the "s" number or for the array form below.
    corpus.write("gateway_frame", "hello_with_sequence",
                 R"({"op":"hello","s":7,"d":{"heartbeat_interval":25000}})");
    corpus.write("gateway_frame", "array_form", R"(["resumed",12,{"replayed":3}])");
}

void session_replies(Corpus& corpus) {
    // Boost.JSON makes a braced list an object only when every element is a pair starting with a
    // string. One element of another shape would turn the whole record into an array.
    corpus.write_json("session_reply", "tokens",
                      {{"token", "eyJhbGciOi.e30.sig"}, {"refresh_token", "r-123"}, {"user", nullptr}});
}

void server_records(Corpus& corpus) {
    const json::value author{{"id", "u3"}, {"username", "ali"}, {"avatar_hash", kHash}};
    corpus.write_json("server_records", "history_message",
                      {{"id", "1001"}, {"channel_id", "c7"}, {"author", author}, {"content", "selam"}});
    // One id is a string and the other a number, so the seed carries both forms.
    corpus.write_json("server_records", "read_states",
                      json::array{{{"channel_id", "c7"}, {"last_read_id", "1000"},
                                   {"last_message_id", 1001}, {"unread_count", 1}}});
    // A leap day, second 60, a fraction and an offset in one time: 23:59:60.5 at +03:00 is
    // 20:59:60.5 UTC.
    corpus.write_json("server_records", "ban",
                      {{"user_id", "u4"}, {"username", "veli"}, {"avatar_hash", kHash},
                       {"reason", "spam"}, {"created_at", "2024-02-29T23:59:60.5+03:00"}});
    corpus.write_json("server_records", "audit",
                      {{"id", 9}, {"actor_username", "ali"}, {"action", "ban"},
                       {"target_label", "veli"}, {"reason", ""}, {"created_at", "2024-01-01T00:00:00Z"}});
    corpus.write_json("server_records", "notices",
                      json::array{{{"id", "n1"}, {"kind", "warn"}, {"body", "dikkat"},
                                   {"created_at", "2024-01-01T00:00:00Z"}, {"read_at", nullptr}}});
    corpus.write_json("server_records", "roles",
                      json::array{{{"id", "r1"}, {"name", "yonetici"}, {"color", "#ff0000"}, {"position", 2}},
                                  {{"id", "r2"}, {"name", "uye"}, {"color", nullptr}, {"position", 1}}});
    // The role ids mix a string and a number on purpose; making them uniform would lose that case.
    corpus.write_json("server_records", "members",
                      json::array{{{"id", "u3"}, {"username", "ali"}, {"role", "owner"},
                                   {"is_guest", false}, {"avatar_hash", kHash},
                                   {"timeout_until", "2030-01-01T00:00:00Z"},
                                   {"role_ids", json::array{"r1", 5}}}});
    corpus.write_json("server_records", "channels",
                      json::array{{{"id", "c7"}, {"name", "genel"}, {"type", "text"}},
                                  {{"id", "c8"}, {"name", "ses"}, {"type", "voice"}}});
    corpus.write_json("server_records", "layout",
                      {{"categories", json::array{{{"id", "k1"}, {"name", "Sohbet"}}}},
                       {"channels", json::array{{{"id", "c7"}, {"category_id", "k1"}}}}});
    corpus.write_json("server_records", "profile",
                      {{"id", "u3"}, {"username", "ali"}, {"handle", "ali#1"}, {"avatar_hash", kHash},
                       {"banner_hash", nullptr}, {"bio", "ß"}, {"created_at", "2023-05-05T10:00:00Z"}});
    corpus.write_json("server_records", "relationships",
                      json::array{{{"user", author}, {"status", "pending"}, {"incoming", true},
                                   {"online", true}}});
    corpus.write_json("server_records", "dm_channels",
                      json::array{{{"id", "d1"}, {"recipients", json::array{author}}}});
    // The largest unsigned 64-bit value, 2^64 - 1. It goes through write, not write_json, so the
    // file holds bare digits without quotes.
    corpus.write("server_records", "message_id", "18446744073709551615");
    corpus.write("server_records", "time", "1985-04-12T23:20:50.52Z");
}

void image_paths(Corpus& corpus) {
    corpus.write("image_path", "own_url", server::image_url(kHash));
    // Has a leading slash, a query and a fragment, the three things the target requires to be gone
    // from the path.
    corpus.write("image_path", "path_with_query", "/" + std::string(kHash) + "?v=2#top");
    corpus.write("image_path", "climbing", "virazav://localhost/../../etc/passwd");
}

// One call per command, each argument given a value of its type.
void command_calls(Corpus& corpus) {
    const auto commands = shell::command_table();
    for (std::size_t index = 0; index < commands.size(); ++index) {
        const auto& spec = commands[index];
        json::object body;
        for (const auto& arg : spec.args) {
            const json::string_view key(arg.key.data(), arg.key.size());
            // There is no default case: an argument type added without a case here leaves its key
            // out of the body.
            switch (arg.type) {
                case shell::ArgType::Text: body[key] = "metin"; break;
                case shell::ArgType::OptionalText: body[key] = nullptr; break;
                case shell::ArgType::Bool: body[key] = true; break;
                case shell::ArgType::U32: body[key] = 4294967295u; break;
                // A double, not an integer: the serialized text parses back as a double, so the
                // reader meets a whole number in floating form.
                case shell::ArgType::OptionalU32: body[key] = 3.0; break;
                case shell::ArgType::TextList: body[key] = json::array{"a", "b"}; break;
                case shell::ArgType::CategoryList: body[key] = json::array{"k1", nullptr}; break;
                // Channel 1 is one of the two the target opens; it checks that an accepted channel
                // argument is not null.
                case shell::ArgType::Channel: body[key] = {{"pelmarisChannel", 1}}; break;
            }
        }
        // The target picks its row as first byte modulo table size, so index 3 becomes byte 3 and
        // selects row 3 again. This holds for up to 256 rows. Reordering the table makes existing
        // seeds select other commands until they are written again.
        std::string bytes(1, static_cast<char>(index));
        bytes += json::serialize(body);
        // The command's name becomes the file name, so two rows with one name would overwrite each
        // other's seed.
        corpus.write("command_arguments", std::string(spec.name), bytes);
    }
}

// Signs with the same seed and key id from which the target builds its public key; changing either
// on one side only would stop these replies from verifying. Version 1.2.0 is above the 1.0.0 the
// target passes as current, and the platform key is the one it asks for.
void signed_manifests(Corpus& corpus) {
    const updater::Signer signer(fuzz::fuzz_key_seed(), fuzz::kFuzzKeyId);
    const json::value manifest{
        {"version", "1.2.0"},
        {"pub_date", "2026-01-01T00:00:00Z"},
        {"notes", "duzeltmeler"},
        {"platforms",
         {{"linux-x86_64", {{"url", "https://example.invalid/p.AppImage"}, {"size", 1024},
                            {"sha256", std::string(64, 'A')}}}}}};
    // Serialized once, so the signed bytes are exactly those embedded. The reply carries them as a
    // JSON string, not as a nested object.
    const std::string text = json::serialize(manifest);
    corpus.write_json("minisign", "offer",
                      {{"manifest", text}, {"signature", signer.sign(text, "version:1.2.0")}});
    corpus.write_json("minisign", "offer_not_prehashed",
                      {{"manifest", text}, {"signature", signer.sign(text, "version:1.2.0", false)}});
    // The prefix sends the target to its key readers, which get the text after these four
    // characters.
    corpus.write("minisign", "key_setting", "key:" + signer.key_setting());
}

// 0.004 has no exact binary form, yet the target compares doubles with ==, so an encoder that
// rounded them would be caught.
void quic_records(Corpus& corpus) {
    corpus.write("quic_record", "report",
                 selftest::encode_quic_self_test({.handshake_ms = 1.25,
                                                  .round_trip_ms = 0.004,
                                                  .bytes_echoed = 1024,
                                                  .server_addr = "127.0.0.1:50123"}));
}

}  // namespace

// The writers share only the corpus and each fills its own target folder, so their order does not
// matter. An exception from one ends the run, leaving the later folders as they were.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    Corpus corpus{fs::path(argv[1])};
    core_packets(corpus);
    gateway_frames(corpus);
    session_replies(corpus);
    server_records(corpus);
    image_paths(corpus);
    command_calls(corpus);
    signed_manifests(corpus);
    quic_records(corpus);
    return 0;
}
