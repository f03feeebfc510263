// The QUIC loopback self-test against a TCP + TLS 1.3 echo on the same GnuTLS, on loopback in
// one process: per payload size, runs alternate between the two (which goes first alternates
// too), and the medians are printed with their ratios (QUIC / TCP: below 1 means QUIC is faster).
//
//     bench_quic_selftest [--runs N] [--sizes 1024,65536,...]
//
// handshake   from the start of the connection attempt to the verified handshake;
// round trip  from the payload send to the end of the echo (the self-test's own figures);
// CPU/MB      user + system CPU time of the process for the whole invocation (certificate,
//             handshake, echo of both sides, close) per MB of payload, median over the runs.
// Other work on the machine skews the figures: the load average is printed before each size.

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/tls_tcp_echo.h"
#include "core/base/block_on.h"
#include "core/base/runtime.h"
#include "core/selftest/quic_self_test.h"

namespace {

using namespace pelmaris;

struct Options {
    int runs = 15;
    std::vector<std::uint32_t> sizes{1024, 64 * 1024, 1024 * 1024, 16 * 1024 * 1024};
};

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) throw std::invalid_argument(std::string(arg) + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--runs") {
            options.runs = std::atoi(value.c_str());
        } else if (arg == "--sizes") {
            options.sizes.clear();
            for (std::size_t at = 0; at < value.size();) {
                const auto comma = std::min(value.find(',', at), value.size());
                options.sizes.push_back(
                    static_cast<std::uint32_t>(std::stoul(value.substr(at, comma - at))));
                at = comma + 1;
            }
        } else {
            throw std::invalid_argument("unknown argument " + std::string(arg));
        }
    }
    if (options.runs < 1 || options.sizes.empty()) {
        throw std::invalid_argument("--runs must be positive and --sizes not empty");
    }
    return options;
}

double cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Samples {
    std::vector<double> handshake, round_trip, cpu;
};

std::string size_text(std::uint32_t size) {
    if (size >= 1024 * 1024 && size % (1024 * 1024) == 0) {
        return std::to_string(size / (1024 * 1024)) + " MiB";
    }
    if (size >= 1024 && size % 1024 == 0) return std::to_string(size / 1024) + " KiB";
    return std::to_string(size) + " B";
}

}  // namespace

int main(int argc, char** argv) try {
    const Options options = parse_options(argc, argv);
    base::Runtime runtime;

    // Runs one echo of `size` bytes and keeps its times and the CPU time it took. `echo` gives
    // {handshake ms, round trip ms, bytes echoed} or the failure's text.
    const auto measure = [](const char* name, std::uint32_t size, Samples& into, auto echo) {
        const double cpu_before = cpu_ms();
        const auto times = echo();
        const double cpu = cpu_ms() - cpu_before;
        if (!times) throw std::runtime_error(std::string(name) + ": " + times.error());
        if (times->bytes_echoed != size) throw std::runtime_error(std::string(name) + ": short");
        into.handshake.push_back(times->handshake_ms);
        into.round_trip.push_back(times->round_trip_ms);
        into.cpu.push_back(cpu);
    };
    const auto run_quic = [&](std::uint32_t size, Samples& into) {
        measure("QUIC", size, into, [&] {
            return base::block_on(boost::asio::make_strand(runtime.executor()),
                                  selftest::run_quic_self_test(runtime.executor(), size));
        });
    };
    const auto run_tcp = [&](std::uint32_t size, Samples& into) {
        measure("TCP+TLS", size, into, [&] { return bench::run_tls_tcp_echo(size); });
    };

    std::printf("QUIC self-test / TCP+TLS 1.3 echo, loopback, median of %d alternating runs\n",
                options.runs);
    std::printf("%-7s %-16s %9s %9s %6s  %9s %9s %6s  %9s %9s %6s\n", "size", "load (1 5 15)",
                "hs QUIC", "hs TCP", "ratio", "rt QUIC", "rt TCP", "ratio", "CPU/MB Q", "CPU/MB T",
                "ratio");
    for (const std::uint32_t size : options.sizes) {
        const std::string load = load_average();
        Samples quic, tcp;
        run_quic(size, quic);  // warm-up of both, not counted
        run_tcp(size, tcp);
        quic = {};
        tcp = {};
        for (int run = 0; run < options.runs; ++run) {
            if (run % 2 == 0) {
                run_quic(size, quic);
                run_tcp(size, tcp);
            } else {
                run_tcp(size, tcp);
                run_quic(size, quic);
            }
        }
        const double megabytes = size / 1e6;
        const double hq = median(quic.handshake), ht = median(tcp.handshake);
        const double rq = median(quic.round_trip), rt = median(tcp.round_trip);
        const double cq = median(quic.cpu) / megabytes, ct = median(tcp.cpu) / megabytes;
        std::printf("%-7s %-16s %8.3fms %8.3fms %6.2f  %8.3fms %8.3fms %6.2f  %9.1f %9.1f %6.2f\n",
                    size_text(size).c_str(), load.c_str(), hq, ht, hq / ht, rq, rt, rq / rt, cq, ct,
                    cq / ct);
        std::fflush(stdout);
    }
    std::printf("load after: %s\n", load_average().c_str());
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_quic_selftest: %s\n", e.what());
    return 1;
}
