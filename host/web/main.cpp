// pelmaris-webhost [--data-dir DIR] [--port N] [--server-url URL] [--assets DIR]
// Serves the core on 127.0.0.1 for browser tests and prints one line with its address.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "host/web/web_host.h"

namespace {

// Returns 2, which main passes on as the exit code, so a bad command line differs from a failed
// start, which gives 1.
int usage(std::string_view problem) {
    std::cerr << "pelmaris-webhost: " << problem
              << "\nkullanim: pelmaris-webhost [--data-dir DIR] [--port N] [--server-url URL] "
                 "[--assets DIR]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    pelmaris::webhost::WebHostOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        // Checked before the flag is recognised, so a last argument without a value ends here
        // whether or not its name is known.
        if (i + 1 >= argc) return usage(std::string("deger eksik: ") + std::string(flag));
        const std::string value = argv[++i];
        if (flag == "--data-dir") {
            options.data_directory = value;
        } else if (flag == "--port") {
            char* end = nullptr;
            const unsigned long port = std::strtoul(value.c_str(), &end, 10);
            // The number must fill the whole value: "80a" leaves end at 'a' and is refused. 65535
            // is the largest that the cast keeps.
            if (value.empty() || *end != '\0' || port > 65535)
                return usage("gecersiz port: " + value);
            options.port = static_cast<std::uint16_t>(port);
        } else if (flag == "--server-url") {
            options.server_url = value;
        } else if (flag == "--assets") {
            options.assets_directory = value;
        } else {
            return usage(std::string("bilinmeyen secenek: ") + std::string(flag));
        }
    }

    pelmaris::webhost::WebHost host(std::move(options));
    // The wait for a signal is only queued here; it is served once start has launched the network
    // threads.
    host.stop_on_signals();
    if (auto started = host.start(); !started) {
        std::cerr << "pelmaris-webhost: " << started.error() << "\n";
        return 1;
    }
    std::printf("PELMARIS_WEBHOST_URL %s\n", host.url().c_str());
    // A piped stdout is buffered, so without the flush a reader would wait for the address until
    // exit.
    std::fflush(stdout);
    const int code = host.wait();
    host.stop();
    return code;
}
