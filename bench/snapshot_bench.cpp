// The snapshot of a large account: built from AppState and encoded, as every push does.
// Prints, besides the benchmark table, the build and encode times, the encoded size and the ratio
// of build+encode to a memcpy of as many bytes, all measured in this run; and the packet built as
// the desktop program builds it for one event: its caches cold from other work, blocks of 128 KiB
// and more straight from the system (so every fresh page costs a fault), and freed after.

#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/large_account.h"
#include "core/shell/page_outbox.h"
#include "core/shell/state_mirror.h"
#include "core/shell/view_rows.h"

namespace {

using namespace pelmaris;

constexpr std::int64_t kNow = 1'700'000'000'000;

const shell::AppState& account() {
    static const shell::AppState state = bench::large_account();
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

// Handing snapshots to a page that holds the one before, each with one message more or less than
// it: whole, or as changes (which also copies and compares the state the page holds).
void hand_over(benchmark::State& bench, shell::SnapshotForm form) {
    StateMirror mirror;
    mirror.ParseFromString(shell::encode_state_mirror(account(), kNow));
    const auto one =
        shell::make_core_packet(shell::PacketType::STATE_MIRROR, mirror.SerializeAsString());
    mirror.add_messages()->set_content("bir mesaj daha");
    const auto other =
        shell::make_core_packet(shell::PacketType::STATE_MIRROR, mirror.SerializeAsString());
    std::size_t handed = 0;
    shell::PageOutbox outbox([&](shell::Bytes bytes) { handed += bytes.size(); }, form);
    bool which = false;
    for (auto _ : bench) {
        outbox.send(which ? one : other);
        outbox.taken();
        which = !which;
    }
    bench.counters["bytes_handed"] =
        benchmark::Counter(static_cast<double>(handed), benchmark::Counter::kAvgIterations);
}
void BM_HandOverWhole(benchmark::State& bench) {
    hand_over(bench, shell::SnapshotForm::Whole);
}
void BM_HandOverChanges(benchmark::State& bench) {
    hand_over(bench, shell::SnapshotForm::Changes);
}
BENCHMARK(BM_HandOverWhole)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandOverChanges)->Unit(benchmark::kMicrosecond);

// These run last: the allocator setting stays for the rest of the process.
void BM_PacketAsInProgram(benchmark::State& bench) {
    // The desktop program's own setting (host/qt/memory_tuning.h).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    const shell::SharedAppState shared(account());
    // Other work between two events (the web engine, the window) leaves none of ours in cache.
    std::vector<char> other(64 << 20, 1);
    char touch = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        for (std::size_t i = 0; i < other.size(); i += 64) other[i] = ++touch;
        benchmark::ClobberMemory();
        bench.ResumeTiming();
        auto packet = shell::encode_state_snapshot_packet(shared);
        benchmark::DoNotOptimize(packet);
    }
}
BENCHMARK(BM_PacketAsInProgram)->Unit(benchmark::kMicrosecond);

// One message event as the desktop program handles it: a message added to the viewed channel,
// then the snapshot built as in the program (cold caches) and handed to a page that takes
// changes, as the desktop host's outbox does. What the event changed is built anew; a build that
// reused nothing would cost as much as BM_PacketAsInProgram.
void message_event(benchmark::State& bench, const shell::AppState& account) {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    shell::SharedAppState shared(account);
    std::size_t handed = 0;
    shell::PageOutbox outbox([&](shell::Bytes bytes) { handed += bytes.size(); },
                             shell::SnapshotForm::Changes);
    const auto build = [&]() -> std::optional<host::StatePacket> {
        auto packet = shell::encode_state_packet(shared);
        if (!packet) return std::nullopt;
        return std::move(packet).value();
    };
    // The page holds the state before the first event.
    outbox.send_state(build);
    outbox.taken();
    handed = 0;
    std::vector<char> other(64 << 20, 1);
    char touch = 0;
    std::uint64_t sequence = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        (void)shared.write([&](shell::AppState& s) {
            auto& messages = s.message_cache.edit(s.active_channel_id);
            // A copy of the message the new one pushes out of the window, under a new id of the
            // same length, so that what each event hands over stays the same size however many
            // events the run takes.
            const std::size_t leaving = messages.size() >= shell::kMessageWindow
                                            ? messages.size() - shell::kMessageWindow
                                            : 0;
            shell::Message message = messages[leaving];
            std::string id = std::to_string(++sequence);
            if (id.size() < message.id.size()) id.insert(0, message.id.size() - id.size(), '9');
            message.id = std::move(id);
            messages.push_back(std::move(message));
            ++s.last_seq;
            ++s.persisted_messages;
        });
        for (std::size_t i = 0; i < other.size(); i += 64) other[i] = ++touch;
        benchmark::ClobberMemory();
        bench.ResumeTiming();
        outbox.send_state(build);
        outbox.taken();
    }
    bench.counters["bytes_handed"] =
        benchmark::Counter(static_cast<double>(handed), benchmark::Counter::kAvgIterations);
}

// The floor: the same account as a small community (see bench::small_community).
const shell::AppState& small_account() {
    static const shell::AppState state = bench::small_community();
    return state;
}

void BM_MessageEventAsInProgram(benchmark::State& bench) {
    message_event(bench, account());
}
void BM_MessageEventSmallAccount(benchmark::State& bench) {
    message_event(bench, small_account());
}
BENCHMARK(BM_MessageEventAsInProgram)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MessageEventSmallAccount)->Unit(benchmark::kMicrosecond);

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
    std::printf("  handed whole    %9.1f us\n", at("BM_HandOverWhole"));
    std::printf("  handed changed  %9.1f us\n", at("BM_HandOverChanges"));
    std::printf("  packet as in the program (cold caches, fresh pages) %9.1f us\n",
                at("BM_PacketAsInProgram"));
    std::printf(
        "  message event as in the program (built, handed as changes, cold caches) %9.1f us\n",
        at("BM_MessageEventAsInProgram"));
    std::printf(
        "  floor: the same event in a small community (%zu bytes)                 %9.1f us\n",
        shell::encode_state_mirror(small_account(), kNow).size(),
        at("BM_MessageEventSmallAccount"));
    if (at("BM_MessageEventSmallAccount") > 0) {
        std::printf("  message event, large / small community = %.2f\n",
                    at("BM_MessageEventAsInProgram") / at("BM_MessageEventSmallAccount"));
    }
    if (at("BM_Memcpy") > 0) {
        std::printf("  build+encode / memcpy = %.0f\n", at("BM_BuildAndEncode") / at("BM_Memcpy"));
    }
    return 0;
}
