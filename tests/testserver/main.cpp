// pelmaris-testserver: the test chat server as a process, for tools outside the C++ tests.
//
//   pelmaris-testserver [--port N] [--tls] [--demo] [--print-codes] [--control]
//
// --demo seeds demo users and community data before listening; --print-codes prints every
// verification code the server "mails"; --control opens the control surface (control.h).
//
// When ready it prints, on standard output: with --tls first "PELMARIS_TESTSERVER_CA <path>"
// (the test CA's PEM, written to a fresh temporary directory); with --demo one line
// "PELMARIS_TESTSERVER_DEMO <email> <password>" per demo user; with --control
// "PELMARIS_TESTSERVER_CONTROL <control url>"; then always exactly one line
// "PELMARIS_TESTSERVER_URL <base url>". With --print-codes, each code later arrives as one
// flushed line "PELMARIS_TESTSERVER_CODE <email> <code>". It runs until SIGINT or SIGTERM.
//
// SIGUSR1 ends every login at once, as a service revoking sessions would (their access and
// refresh tokens stop working; gateway connections stay open), then prints the flushed line
// "PELMARIS_TESTSERVER_REVOKED".

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/testserver/demo_data.h"
#include "tests/testserver/test_server.h"

namespace {

int usage(std::string_view problem) {
    std::cerr << "pelmaris-testserver: " << problem << "\n"
              << "usage: pelmaris-testserver [--port N] [--tls] [--demo] [--print-codes] "
                 "[--control]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    pelmaris::testserver::Options options;
    bool demo = false;
    bool print_codes = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--tls") {
            options.tls = true;
        } else if (arg == "--demo") {
            demo = true;
        } else if (arg == "--control") {
            options.control = true;
        } else if (arg == "--print-codes") {
            print_codes = true;
        } else if (arg == "--port" && i + 1 < argc) {
            const std::string_view text = argv[++i];
            unsigned value = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc{} || end != text.data() + text.size() || value > 65535) {
                return usage("bad port: " + std::string(text));
            }
            options.port = static_cast<std::uint16_t>(value);
        } else {
            return usage("unknown argument: " + std::string(arg));
        }
    }

    // Block the handled signals before any server thread exists, so only sigwait() sees them.
    sigset_t handled_signals;
    sigemptyset(&handled_signals);
    sigaddset(&handled_signals, SIGINT);
    sigaddset(&handled_signals, SIGTERM);
    sigaddset(&handled_signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &handled_signals, nullptr);

    pelmaris::testserver::TestServer server(options);
    // Server threads write code lines while main may still be printing the start-up lines.
    std::mutex output;
    if (print_codes) {
        server.model().set_code_observer([&output](const pelmaris::testserver::SentCode& sent) {
            std::lock_guard lock(output);
            std::cout << "PELMARIS_TESTSERVER_CODE " << sent.email << " " << sent.code << std::endl;
        });
    }
    std::filesystem::path ca_directory;
    try {
        std::vector<pelmaris::testserver::DemoLogin> logins;
        if (demo) logins = pelmaris::testserver::seed_demo_data(server.model());
        server.start();
        std::lock_guard lock(output);
        if (options.tls) {
            char pattern[] = "/tmp/pelmaris-testserver-XXXXXX";
            if (!mkdtemp(pattern)) throw std::runtime_error("cannot create a temporary directory");
            ca_directory = pattern;
            const auto ca_path = ca_directory / "ca.pem";
            std::ofstream(ca_path) << server.ca_pem();
            std::cout << "PELMARIS_TESTSERVER_CA " << ca_path.string() << "\n";
        }
        for (const auto& login : logins) {
            std::cout << "PELMARIS_TESTSERVER_DEMO " << login.email << " " << login.password
                      << "\n";
        }
        if (options.control) {
            std::cout << "PELMARIS_TESTSERVER_CONTROL " << server.control_url() << "\n";
        }
        std::cout << "PELMARIS_TESTSERVER_URL " << server.base_url() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "pelmaris-testserver: " << e.what() << "\n";
        return 1;
    }

    int received = 0;
    while (sigwait(&handled_signals, &received) == 0 && received == SIGUSR1) {
        server.model().revoke_every_session();
        std::lock_guard lock(output);
        std::cout << "PELMARIS_TESTSERVER_REVOKED" << std::endl;
    }
    server.stop();
    if (!ca_directory.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(ca_directory, ignored);
    }
    return 0;
}
