// pelmaris-bench-server: the test chat server seeded with the large account, driven over standard
// input by the browser benchmark (bench/browser/large_account_bench.mjs).
//
// When ready it prints "PELMARIS_BENCH_LOGIN <email> <password>", "PELMARIS_BENCH_VIEW <server id>
// <channel id>" and "PELMARIS_TESTSERVER_URL <base url>". Then, per line read:
//
//   post <count> <gap microseconds> <tag>
//
// posts <count> messages "bench <tag> <i>" (i from 0) in the viewed channel as another member,
// each sent to the gateway as message_create as the chat server does for a real post, and
// answers "posted <tag> <first> <last>": the wall-clock times (ms since the epoch, fractional)
// of the first and last event handed to the gateway. It ends at the end of its input.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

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
        const boost::json::value frame{
            {"channel_id", account.channel_id},
            {"content", "bench " + tag + " " + std::to_string(i)}};
        const double at = epoch_ms();
        testserver::answer_message_send(server.gateway(), server.model(), account.poster, frame);
        if (i == 0) first = at;
        last = at;
    }
    std::printf("posted %s %.3f %.3f\n", tag.c_str(), first, last);
    std::fflush(stdout);
}

}  // namespace

int main() {
    try {
        testserver::TestServer server({.tls = false});
        const auto account = bench::seed_large_account(server.model());
        server.start();
        std::printf("PELMARIS_BENCH_LOGIN %s %s\n", account.email.c_str(),
                    account.password.c_str());
        std::printf("PELMARIS_BENCH_VIEW %s %s\n", account.server_id.c_str(),
                    account.channel_id.c_str());
        std::printf("PELMARIS_TESTSERVER_URL %s\n", server.base_url().c_str());
        std::fflush(stdout);

        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream words(line);
            std::string command;
            std::string tag;
            int count = 0;
            int gap_us = 0;
            words >> command >> count >> gap_us >> tag;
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
