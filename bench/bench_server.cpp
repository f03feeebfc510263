// pelmaris-bench-server: the test chat server seeded with the large account (with --small, its
// small community instead), driven over standard input by the browser benchmark
// (bench/browser/large_account_bench.mjs).
//
// When ready it prints "PELMARIS_BENCH_LOGIN <email> <password>", "PELMARIS_BENCH_VIEW <server id>
// <channel id>" and "PELMARIS_TESTSERVER_URL <base url>". Then, per line read:
//
//   post <count> <gap microseconds> <tag>
//
// posts <count> messages "bench <tag> <i>" (i from 0) in the viewed channel as another member,
// each sent to the gateway as message_create as the chat server does for a real post, and
// answers "posted <tag> <first> <last>": the wall-clock times (ms since the epoch, fractional)
// of the first and last event handed to the gateway.
//
//   stream <count> <channels> <length>
//
// sends <count> message_create events of <length> characters each, in turn to the first
// <channels> text channels of the viewed server (the long-session benchmark,
// bench/long_session_bench.py), as another member, straight to the gateway: the server keeps no
// copy, so a long stream leaves its own memory alone. Ids go on from one stream to the next.
// It answers "streamed <last id>" once every event is handed to the gateway. It ends at the end
// of its input.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/large_account_server.h"
#include "tests/testserver/gateway_messages.h"
#include "tests/testserver/test_server.h"

namespace {

using namespace pelmaris;

double epoch_ms() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double, std::milli>(now).count();
}

void post(testserver::TestServer& server, const bench::SeededAccount& account, int count,
          int gap_us, const std::string& tag) {
    double first = 0;
    double last = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && gap_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(gap_us));
        const boost::json::value frame{{"channel_id", account.channel_id},
                                       {"content", "bench " + tag + " " + std::to_string(i)}};
        const double at = epoch_ms();
        testserver::answer_message_send(server.gateway(), server.model(), account.poster, frame);
        if (i == 0) first = at;
        last = at;
    }
    std::printf("posted %s %.3f %.3f\n", tag.c_str(), first, last);
    std::fflush(stdout);
}

// The viewed server's text channels, in the server's order.
std::vector<std::string> text_channels(testserver::TestServer& server,
                                       const bench::SeededAccount& account) {
    std::vector<std::string> ids;
    auto channels = server.model().channels_of(account.poster, account.server_id);
    if (!channels) throw std::runtime_error("the viewed server has no channel list");
    for (const auto& channel : *channels) {
        if (channel.type == "text") ids.push_back(channel.id);
    }
    return ids;
}

// Hands the event to the gateway; the first of a session waits for the client's subscription.
void emit_when_subscribed(testserver::TestServer& server, const std::string& server_id,
                          boost::json::value event) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.gateway().emit_to_server(server_id, "message_create", event) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            throw std::runtime_error("no client subscribed to the viewed server");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void stream(testserver::TestServer& server, const bench::SeededAccount& account,
            const std::vector<std::string>& channels, std::uint64_t& next_id, int count,
            int channel_count, int length) {
    const std::string content = std::string(static_cast<std::size_t>(length), 'm');
    for (int i = 0; i < count; ++i) {
        const boost::json::value event{
            {"id", std::to_string(next_id++)},
            {"channel_id", channels[static_cast<std::size_t>(i % channel_count)]},
            {"author", {{"id", account.poster}, {"username", "akis"}}},
            {"content", content}};
        emit_when_subscribed(server, account.server_id, event);
    }
    std::printf("streamed %llu\n", static_cast<unsigned long long>(next_id - 1));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const bool small = arguments == std::vector<std::string>{"--small"};
    if (!small && !arguments.empty()) {
        std::fprintf(stderr, "usage: pelmaris-bench-server [--small]\n");
        return 2;
    }
    try {
        testserver::TestServer server({.tls = false});
        const auto account = small ? bench::seed_small_community(server.model())
                                   : bench::seed_large_account(server.model());
        server.start();
        std::printf("PELMARIS_BENCH_LOGIN %s %s\n", account.email.c_str(),
                    account.password.c_str());
        std::printf("PELMARIS_BENCH_VIEW %s %s\n", account.server_id.c_str(),
                    account.channel_id.c_str());
        std::printf("PELMARIS_TESTSERVER_URL %s\n", server.base_url().c_str());
        std::fflush(stdout);

        const auto channels = text_channels(server, account);
        // Ids of equal length, far above the seeded ones.
        std::uint64_t next_id = 1'000'000'000'000;
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream words(line);
            std::string command;
            words >> command;
            if (command == "stream") {
                int count = 0;
                int channel_count = 0;
                int length = 0;
                words >> count >> channel_count >> length;
                if (!words || count < 1 || channel_count < 1 ||
                    static_cast<std::size_t>(channel_count) > channels.size() || length < 0) {
                    std::fprintf(stderr, "pelmaris-bench-server: bad command: %s\n", line.c_str());
                    continue;
                }
                stream(server, account, channels, next_id, count, channel_count, length);
                continue;
            }
            std::string tag;
            int count = 0;
            int gap_us = 0;
            words >> count >> gap_us >> tag;
            if (command != "post" || !words || count < 1 || gap_us < 0) {
                std::fprintf(stderr, "pelmaris-bench-server: bad command: %s\n", line.c_str());
                continue;
            }
            post(server, account, count, gap_us, tag);
        }
        server.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelmaris-bench-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
