// Gateway event storm: the large account receives message_create events in its active channel as
// fast as the in-process test chat server can write them, through the real gateway client (the
// WebSocket on 127.0.0.1, the reader task, the event reducer under the AppState write lock and the
// snapshot push to the interface's channel).
//
//     bench_gateway_storm [--events N] [--runs R] [--gap-us G]
//
// Times (one steady clock, one process):
//   emit     the benchmark hands the event to the server (the first one starts the run);
//   written  the server's writer has handed the whole frame to the loopback socket (a hook in the
//            test server, taken per frame);
//   shown    the interface's channel received the first snapshot whose last_seq covers the event.
// The reader pushes a snapshot itself after every event (no coalescing: the periodic push loop is
// separate and not running here), so "shown" is the moment the interface could render the event.
// Each run starts from a fresh copy of the large account on a fresh connection. Left out, as off
// the reader's path: the message-cache writes (SQLite) and the delivery of notifications/acks.

#include <algorithm>
#include <boost/json/value.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/large_account.h"
#include "core/base/block_on.h"
#include "core/base/runtime.h"
#include "core/gateway/handshake.h"
#include "core/shell/core_packet.h"
#include "core/shell/state_channel.h"
#include "core/shell/wire_format.h"
#include "proto/state_mirror.pb.h"
#include "tests/testserver/test_server.h"

namespace {

using namespace pelmaris;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
    int events = 1000;
    int runs = 3;
    int gap_us = 0;  // pause between two emits; 0 is the storm
};

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto number = [&]() {
            if (i + 1 >= argc) throw std::invalid_argument(std::string(arg) + " needs a number");
            return std::atoi(argv[++i]);
        };
        if (arg == "--events") {
            options.events = number();
        } else if (arg == "--runs") {
            options.runs = number();
        } else if (arg == "--gap-us") {
            options.gap_us = number();
        } else {
            throw std::invalid_argument("unknown argument " + std::string(arg));
        }
    }
    if (options.events < 1 || options.runs < 1 || options.gap_us < 0) {
        throw std::invalid_argument("--events and --runs must be positive, --gap-us not negative");
    }
    return options;
}

// The last_seq of a snapshot packet, read straight off the wire: the snapshot's fields come in
// number order, so the scan stops at field 9 or the first field after it. None for other packets.
std::optional<std::uint64_t> snapshot_last_seq(std::string_view packet) {
    std::string_view payload;
    bool is_snapshot = false;
    shell::WireReader outer(packet);
    for (auto field = outer.next(); field.ok() && field->has_value(); field = outer.next()) {
        const shell::WireField& f = **field;
        if (f.number == 1) is_snapshot = f.value == 8;
        if (f.number == 2) payload = f.bytes;
    }
    if (!is_snapshot) return std::nullopt;
    shell::WireReader inner(payload);
    for (auto field = inner.next(); field.ok() && field->has_value(); field = inner.next()) {
        const shell::WireField& f = **field;
        if (f.number == 9) return f.value;
        if (f.number > 9) break;
    }
    return 0;  // proto3 leaves a zero out
}

// The interface's end of the state channel: notes when each snapshot arrives and which event it
// covers; keeps only the newest packet.
class SnapshotProbe final : public host::Channel {
  public:
    struct Arrival {
        Clock::time_point at;
        std::uint64_t last_seq = 0;
        std::size_t bytes = 0;
    };

    bool send(host::Bytes bytes) override {
        const auto at = Clock::now();
        const auto seq = snapshot_last_seq(bytes);
        std::lock_guard lock(mutex_);
        if (!seq) return true;
        arrivals_.push_back({at, *seq, bytes.size()});
        newest_ = std::move(bytes);
        changed_.notify_all();
        return true;
    }
    std::uint64_t id() const override { return 1; }

    void reset(std::size_t expected) {
        std::lock_guard lock(mutex_);
        arrivals_.clear();
        arrivals_.reserve(expected + 16);
    }
    bool wait_for_seq(std::uint64_t seq, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(
            lock, limit, [&] { return !arrivals_.empty() && arrivals_.back().last_seq >= seq; });
    }
    std::vector<Arrival> arrivals() const {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }
    std::string newest() const {
        std::lock_guard lock(mutex_);
        return newest_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Arrival> arrivals_;
    std::string newest_;
};

// Write times of the message_create frames, by seq, from the test server's writer.
class WriteLog {
  public:
    void observe(std::string_view frame) {
        const auto at = Clock::now();
        // The server writes {"op":..,"s":..,"d":..} in this order.
        constexpr std::string_view prefix = R"({"op":"message_create","s":)";
        if (!frame.starts_with(prefix)) return;
        std::uint64_t seq = 0;
        for (std::size_t i = prefix.size(); i < frame.size() && frame[i] >= '0' && frame[i] <= '9';
             ++i) {
            seq = seq * 10 + static_cast<std::uint64_t>(frame[i] - '0');
        }
        std::lock_guard lock(mutex_);
        written_.push_back({seq, at});
    }
    void reset() {
        std::lock_guard lock(mutex_);
        written_.clear();
    }
    std::vector<std::pair<std::uint64_t, Clock::time_point>> entries() const {
        std::lock_guard lock(mutex_);
        return written_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, Clock::time_point>> written_;
};

struct World {
    testserver::TestServer server{{.tls = false}};
    std::string me;
    std::string server_id;
    std::string channel_id;
    std::string token;
    WriteLog writes;
};

void prepare(World& world) {
    world.server.gateway().set_write_observer(
        [&writes = world.writes](std::string_view frame) { writes.observe(frame); });
    world.server.start();
    auto& model = world.server.model();
    world.me = model.add_account(
        {.email = "ben@ornek.com", .password = "parola123", .handle = "ben", .username = "ben"});
    world.server_id = model.create_server(world.me, "Sunucu 0");
    world.channel_id = model.add_channel(world.server_id, "kanal-0");
    world.token = model.issue_tokens(world.me).access_token;
}

struct RunResult {
    double events_per_second = 0;
    double emit_ms = 0;  // first to last emit
    std::vector<double> written_to_shown_ms;
    std::vector<double> service_ms;
    std::size_t snapshots = 0;
    std::size_t snapshot_bytes = 0;
    bool newest_message_shown = false;
};

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

boost::json::value message_event(const std::string& channel_id, int i) {
    const std::string author = "u" + std::to_string(1 + i % 49);
    return boost::json::object{
        {"id", std::to_string(500000 + i)},
        {"channel_id", channel_id},
        {"author", {{"id", author}, {"username", "uye_" + author}}},
        {"content", "Firtina mesaji " + std::to_string(i) + ", sohbet akarken gelen bir satir"}};
}

RunResult run_storm(World& world, const Options& options) {
    auto& gateway = world.server.gateway();
    base::Runtime runtime(2);
    shell::SharedAppState state;
    shell::StateSink sink;
    auto probe = std::make_shared<SnapshotProbe>();
    (void)state.write([&](shell::AppState& s) {
        s = bench::large_account({world.me, world.server_id, world.channel_id});
    });

    gateway::GatewaySessionParams params;
    params.base_url = world.server.base_url();
    params.token = world.token;
    params.executor = runtime.executor();
    params.reader.state = &state;
    params.reader.sink = &sink;
    auto session =
        base::block_on(runtime.executor(), gateway::gateway_connect_session(std::move(params)));
    if (!session) throw std::runtime_error("gateway connection failed");
    const auto* ready = std::get_if<gateway::ReadyOutcome>(&session->outcome);
    if (!ready) throw std::runtime_error("gateway answered without ready");
    // The subscribe frames are written before the session returns; wait until the server has
    // read them, or the events would reach no stream.
    const auto subscribed_by = Clock::now() + 5s;
    while (!gateway.subscriptions(ready->stream_id).contains(world.server_id)) {
        if (Clock::now() > subscribed_by) throw std::runtime_error("subscribe never arrived");
        std::this_thread::sleep_for(1ms);
    }

    // The interface subscribes: its channel goes into the sink and gets the first snapshot.
    (void)sink.write([&](shell::StateSinkSlot& slot) { slot.ui_channel = probe; });
    (void)shell::push_state_mirror(sink, state);

    std::vector<boost::json::value> events;
    events.reserve(options.events);
    for (int i = 0; i < options.events; ++i) events.push_back(message_event(world.channel_id, i));
    probe->reset(options.events);
    world.writes.reset();
    const std::uint64_t first_seq = gateway.last_seq(ready->stream_id) + 1;
    const std::uint64_t last_seq = first_seq + options.events - 1;

    const auto start = Clock::now();
    for (auto& event : events) {
        if (gateway.emit_to_server(world.server_id, "message_create", std::move(event)) != 1) {
            throw std::runtime_error("an event reached no connection");
        }
        if (options.gap_us > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(options.gap_us));
    }
    const auto emitted = Clock::now();
    if (!probe->wait_for_seq(last_seq, 120s)) throw std::runtime_error("the storm never ended");

    base::block_on(runtime.executor(), gateway::close_gateway(session->conn));
    runtime.stop();

    // Per event: written by the server, shown by the first snapshot covering it.
    const auto arrivals = probe->arrivals();
    std::vector<Clock::time_point> written(options.events);
    std::vector<bool> seen(options.events, false);
    for (const auto& [seq, at] : world.writes.entries()) {
        if (seq < first_seq || seq > last_seq) continue;
        written[seq - first_seq] = at;
        seen[seq - first_seq] = true;
    }
    RunResult result;
    result.emit_ms = ms_between(start, emitted);
    std::vector<Clock::time_point> shown(options.events);
    std::size_t next = 0;
    for (const auto& arrival : arrivals) {
        if (arrival.last_seq < first_seq) continue;
        ++result.snapshots;
        result.snapshot_bytes = std::max(result.snapshot_bytes, arrival.bytes);
        const std::uint64_t covered = std::min(arrival.last_seq, last_seq) - first_seq + 1;
        for (; next < covered; ++next) shown[next] = arrival.at;
    }
    result.events_per_second = options.events / (ms_between(start, shown.back()) / 1000.0);
    for (int i = 0; i < options.events; ++i) {
        if (!seen[i]) throw std::runtime_error("a frame was never written");
        result.written_to_shown_ms.push_back(ms_between(written[i], shown[i]));
        // The reader can start on an event once its frame is in and the previous one is shown.
        const auto ready_at = i == 0 ? written[i] : std::max(written[i], shown[i - 1]);
        result.service_ms.push_back(ms_between(ready_at, shown[i]));
    }

    // The newest snapshot must show the last message in the active channel.
    pelmaris::StateMirror mirror;
    const auto packet = shell::decode_core_packet(probe->newest());
    if (packet && mirror.ParseFromString(packet->payload)) {
        const auto& messages = mirror.messages();
        result.newest_message_shown =
            !messages.empty() &&
            messages.rbegin()->id() == std::to_string(500000 + options.events - 1);
    }
    return result;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank.
    const auto rank = static_cast<std::size_t>(p / 100.0 * values.size() + 0.999999);
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parse_options(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_gateway_storm: %s\n", e.what());
        std::fprintf(stderr, "usage: bench_gateway_storm [--events N] [--runs R] [--gap-us G]\n");
        return 2;
    }

    World world;
    std::vector<RunResult> results;
    try {
        prepare(world);
        for (int run = 0; run < options.runs; ++run) results.push_back(run_storm(world, options));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_gateway_storm: %s\n", e.what());
        return 1;
    }
    world.server.stop();

    std::printf(
        "gateway event storm: %d message_create events into the active channel of the "
        "large account, %s, %d run(s)\n",
        options.events,
        options.gap_us ? ("one every " + std::to_string(options.gap_us) + " us").c_str()
                       : "as fast as the test server writes them",
        options.runs);
    std::printf("load average at the end: %s (%u cores)\n", load_average().c_str(),
                std::thread::hardware_concurrency());
    std::printf("\n%-4s %12s %9s %10s %10s %10s %10s %10s %11s %6s\n", "run", "events/s", "emit ms",
                "w->s p50", "w->s p99", "w->s max", "svc p50", "svc p99", "snapshots", "shown");
    std::vector<double> all_written, all_service, rates;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& r = results[i];
        std::printf("%-4zu %12.0f %9.2f %10.3f %10.3f %10.3f %10.3f %10.3f %11zu %6s\n", i + 1,
                    r.events_per_second, r.emit_ms, percentile(r.written_to_shown_ms, 50),
                    percentile(r.written_to_shown_ms, 99), percentile(r.written_to_shown_ms, 100),
                    percentile(r.service_ms, 50), percentile(r.service_ms, 99), r.snapshots,
                    r.newest_message_shown ? "yes" : "NO");
        all_written.insert(all_written.end(), r.written_to_shown_ms.begin(),
                           r.written_to_shown_ms.end());
        all_service.insert(all_service.end(), r.service_ms.begin(), r.service_ms.end());
        rates.push_back(r.events_per_second);
    }
    std::printf("\nsummary over %zu events (median run for the rate):\n", all_written.size());
    std::printf(
        "  events/s through reducer + snapshot push (first emit to last event shown): %.0f\n",
        percentile(rates, 50));
    std::printf("  frame written by the server -> snapshot shown:  p50 %.3f ms  p99 %.3f ms\n",
                percentile(all_written, 50), percentile(all_written, 99));
    std::printf("  reader free and frame in -> snapshot shown:     p50 %.3f ms  p99 %.3f ms\n",
                percentile(all_service, 50), percentile(all_service, 99));
    std::printf("  snapshot size: %zu bytes per push, one push per event\n",
                results.front().snapshot_bytes);
    std::printf(
        "\n\"written\" is the test server's time stamp once a frame is on the loopback socket; "
        "in a storm it\nincludes the wait behind earlier events. \"reader free and frame in\" is "
        "the later of that stamp and\nthe previous event's snapshot: the time the client spends "
        "on one event (read, parse, reduce,\nbuild + encode + publish the snapshot).\n");
    return 0;
}
