// The snapshot of a large account: built from AppState and encoded, as every push does.
// Prints, besides the benchmark table, the build and encode times, the encoded size and the ratio
// of build+encode to a memcpy of as many bytes, all measured in this run.

#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/shell/state_mirror.h"

namespace {

using namespace pelmaris;

constexpr std::int64_t kNow = 1'700'000'000'000;

std::string hash_for(int n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hash(64, '0');
    for (int i = 0; i < 64; ++i) hash[i] = kDigits[(n * 7 + i * 13) % 16];
    return hash;
}

// 100 servers; the selected one with 300 channels in 20 categories and 5,000 members holding
// some of 30 roles; 200 shown messages of 1,000 cached; 1,000 friends; 20 people in my voice room.
shell::AppState large_account() {
    shell::AppState s;
    s.my_user_id = "u0";
    s.my_username = "ben";
    s.auto_login = "";
    s.gateway_connected = s.authenticated = s.has_saved_session = true;
    s.last_seq = 123456;

    for (int i = 0; i < 100; ++i) {
        s.my_servers.push_back({"s" + std::to_string(i), "Sunucu " + std::to_string(i),
                                i % 3 ? std::optional(hash_for(i)) : std::nullopt});
    }
    s.selected_server_id = "s0";
    for (int c = 0; c < 20; ++c)
        s.server_categories.push_back({"k" + std::to_string(c), "Kategori"});
    for (int i = 0; i < 300; ++i) {
        shell::ChannelRecord channel;
        channel.name = "kanal-" + std::to_string(i);
        channel.kind = i % 6 == 5 ? "voice" : "text";
        channel.server_id = "s0";
        channel.category_id = "k" + std::to_string(i % 20);
        channel.position = i / 20;
        s.channel_map["c" + std::to_string(i)] = channel;
        if (i % 4 == 0) s.read_states["c" + std::to_string(i)] = {10, 20, 5};
    }
    // The other servers' channels count for their badges.
    for (int server = 1; server < 100; ++server) {
        for (int i = 0; i < 10; ++i) {
            shell::ChannelRecord channel;
            channel.name = "genel";
            channel.kind = "text";
            channel.server_id = "s" + std::to_string(server);
            const std::string id = "x" + std::to_string(server) + "_" + std::to_string(i);
            s.channel_map[id] = channel;
            if (i == 3) s.read_states[id] = {1, 2, 1};
        }
    }
    for (int i = 0; i < 30; ++i) {
        s.server_roles.push_back({"r" + std::to_string(i), "Rol " + std::to_string(i),
                                  i % 2 ? 0x100000u * i + 0x3355 : 0, 30 - i});
    }
    s.server_members.reserve(5000);
    for (int i = 0; i < 5000; ++i) {
        server::ServerMember m;
        m.id = "u" + std::to_string(i);
        m.username = "uye_" + std::to_string((i * 7919) % 5000);
        m.role = i == 0 ? "owner" : i < 5 ? "admin" : i < 30 ? "moderator" : "member";
        for (int k = 0; k < i % 4; ++k)
            m.role_ids.push_back("r" + std::to_string((i + k * 11) % 30));
        if (i % 2 == 0) m.avatar_hash = hash_for(i);
        s.server_members.push_back(std::move(m));
    }
    for (const auto& m : s.server_members) {
        if (m.avatar_hash) s.avatar_hashes[m.id] = *m.avatar_hash;
    }
    s.active_channel_id = "c0";
    auto& messages = s.message_cache["c0"];
    for (int i = 0; i < 1000; ++i) {
        messages.push_back(
            {std::to_string(100000 + i), "c0", "u" + std::to_string((i / 3) % 50),
             "Mesaj metni numara " + std::to_string(i) + ", biraz daha uzun bir satir", 0, 0});
    }
    for (int i = 0; i < 1000; ++i) {
        server::Relationship r;
        r.user_id = "f" + std::to_string(i);
        r.username = (i % 2 ? "Arkadas" : "arkadas") + std::to_string(i);
        r.handle = r.username + "#" + std::to_string(i);
        r.kind =
            i % 10 == 0 ? server::RelationshipKind::Incoming : server::RelationshipKind::Friend;
        r.online = i % 3 == 0;
        if (i % 2) r.avatar_hash = hash_for(i + 7);
        s.relationships[r.user_id] = r;
    }
    s.current_voice_room = "c5";
    for (int i = 0; i < 20; ++i) {
        s.voice_rooms["c5"]["u" + std::to_string(i * 13)] =
            shell::VoiceMember{"uye_" + std::to_string(i), i % 2 == 0, false, i % 5 == 0, false};
    }
    s.blocked_ids = {"u7", "u99"};
    return s;
}

const shell::AppState& account() {
    static const shell::AppState state = large_account();
    return state;
}

google::protobuf::ArenaOptions arena_options() {
    google::protobuf::ArenaOptions options;
    options.start_block_size = 64 * 1024;
    options.max_block_size = 1024 * 1024;
    return options;
}

void BM_Build(benchmark::State& bench) {
    const auto& state = account();
    // Like the encoder: the arena's first block is reused from one snapshot to the next.
    std::vector<char> block(16 << 20);
    auto options = arena_options();
    options.initial_block = block.data();
    options.initial_block_size = block.size();
    for (auto _ : bench) {
        google::protobuf::Arena arena(options);
        auto* mirror = google::protobuf::Arena::CreateMessage<StateMirror>(&arena);
        shell::fill_state_mirror(state, kNow, *mirror);
        benchmark::DoNotOptimize(mirror);
    }
}
BENCHMARK(BM_Build)->Unit(benchmark::kMicrosecond);

void BM_Encode(benchmark::State& bench) {
    google::protobuf::Arena arena(arena_options());
    auto* mirror = google::protobuf::Arena::CreateMessage<StateMirror>(&arena);
    shell::fill_state_mirror(account(), kNow, *mirror);
    for (auto _ : bench) {
        std::string bytes;
        mirror->SerializeToString(&bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMicrosecond);

void BM_BuildAndEncode(benchmark::State& bench) {
    const auto& state = account();
    std::size_t size = 0;
    for (auto _ : bench) {
        std::string bytes = shell::encode_state_mirror(state, kNow);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    bench.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_BuildAndEncode)->Unit(benchmark::kMicrosecond);

void BM_Memcpy(benchmark::State& bench) {
    const std::size_t size = shell::encode_state_mirror(account(), kNow).size();
    std::vector<char> from(size, 'x');
    std::vector<char> to(size);
    for (auto _ : bench) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    bench.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            microseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> microseconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& t = reporter.microseconds;
    const std::size_t size = shell::encode_state_mirror(account(), kNow).size();
    const auto at = [&](const char* name) {
        const auto found = t.find(name);
        return found == t.end() ? 0.0 : found->second;
    };
    std::printf("\nsnapshot of a large account: %zu bytes encoded\n", size);
    std::printf("  build           %9.1f us\n", at("BM_Build"));
    std::printf("  encode          %9.1f us\n", at("BM_Encode"));
    std::printf("  build+encode    %9.1f us\n", at("BM_BuildAndEncode"));
    std::printf("  memcpy (same n) %9.3f us\n", at("BM_Memcpy"));
    if (at("BM_Memcpy") > 0) {
        std::printf("  build+encode / memcpy = %.0f\n", at("BM_BuildAndEncode") / at("BM_Memcpy"));
    }
    return 0;
}
