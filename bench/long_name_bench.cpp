// A hostile name: one user_update renames a member of the small community, then 200 messages from
// that member arrive in the viewed channel, each repeating the name; then the snapshot is built
// and encoded, as every push does. Every message item shows its author's name, so a name kept at
// any length would multiply into the snapshot. The floor is the same stream with a short name.
//
//     bench_long_name [benchmark options]
//
// Prints the time of the event stream and of the snapshot after it, and the snapshot's size, for
// a 1 MB name beside a four-letter one.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/large_account.h"
#include "core/base/json.h"
#include "core/gateway/event_reducer.h"
#include "core/shell/state_mirror.h"

namespace {

using namespace pelmaris;

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr int kMessages = 200;
const std::string kAuthor = "u7";  // a member of the small community

struct Event {
    std::string name;
    base::json::value data;
};

// The stream as the reader hands it to the reducer: parsed frames' data.
std::vector<Event> event_stream(const std::string& author_name) {
    std::vector<Event> events;
    const auto parsed = [](const std::string& text) { return *base::parse_json(text); };
    events.push_back({"user_update", parsed(R"({"user_id":")" + kAuthor + R"(","username":")" +
                                            author_name + "\"}")});
    for (int i = 0; i < kMessages; ++i) {
        events.push_back(
            {"message_create", parsed(R"({"channel_id":"c0","id":")" + std::to_string(900'000 + i) +
                                      R"(","author":{"id":")" + kAuthor + R"(","username":")" +
                                      author_name + R"("},"content":"bir mesaj"})")});
    }
    return events;
}

const std::string& name_of_length(std::int64_t length) {
    static std::map<std::int64_t, std::string> names;
    auto& name = names[length];
    if (name.empty()) name.assign(static_cast<std::size_t>(length), 'a');
    return name;
}

shell::AppState after_stream(const std::vector<Event>& events) {
    shell::AppState state = bench::small_community();
    for (const auto& event : events) {
        (void)gateway::apply_event(state, event.name, std::nullopt, &event.data);
    }
    return state;
}

// The reducer applying the stream (the parsing is the reader's and is left out).
void BM_Stream(benchmark::State& bench) {
    const auto events = event_stream(name_of_length(bench.range(0)));
    const shell::AppState start = bench::small_community();
    for (auto _ : bench) {
        bench.PauseTiming();
        shell::AppState state = start;
        bench.ResumeTiming();
        for (const auto& event : events) {
            (void)gateway::apply_event(state, event.name, std::nullopt, &event.data);
        }
        benchmark::DoNotOptimize(state);
        bench.PauseTiming();
        state = {};
        bench.ResumeTiming();
    }
}

// The snapshot built and encoded after the stream.
void BM_SnapshotAfterStream(benchmark::State& bench) {
    const shell::AppState state = after_stream(event_stream(name_of_length(bench.range(0))));
    std::size_t size = 0;
    for (auto _ : bench) {
        const std::string bytes = shell::encode_state_mirror(state, kNow);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    bench.counters["bytes"] = static_cast<double>(size);
}

BENCHMARK(BM_Stream)->Arg(4)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotAfterStream)->Arg(4)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto size_after = [](std::int64_t length) {
        return shell::encode_state_mirror(after_stream(event_stream(name_of_length(length))), kNow)
            .size();
    };
    std::printf("\nsnapshot after a rename and %d messages from the renamed member\n", kMessages);
    std::printf("  floor: a 4-letter name  %10zu bytes\n", size_after(4));
    std::printf("  a 1 MB name             %10zu bytes\n", size_after(1 << 20));
    return 0;
}
