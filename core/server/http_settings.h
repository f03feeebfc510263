#pragma once
// Process-wide limits of every HTTP connection the core makes (REST requests and the gateway).
// The defaults are what the program runs with; tests shorten the time-outs and add their own
// certificate authority.

#include <chrono>
#include <cstddef>
#include <string>

namespace pelmaris::server {

// Reply bodies read as JSON or text are capped, so a broken or hostile server cannot fill memory.
inline constexpr std::size_t kJsonReplyLimit = 16 * 1024 * 1024;
// Image downloads return raw bytes and may be larger than any JSON reply.
inline constexpr std::size_t kImageReplyLimit = 32 * 1024 * 1024;

struct HttpClientSettings {
    // Name resolution and TCP connect together. Running out counts as "unreachable".
    std::chrono::milliseconds connect_timeout{10'000};
    // The TLS handshake. Running out counts as "unreachable".
    std::chrono::milliseconds tls_timeout{10'000};
    // Longest silence while writing the request or reading the reply.
    std::chrono::milliseconds idle_timeout{30'000};
    // Redirects followed for one request before giving up.
    int max_redirects = 5;
    // PEM certificates trusted in addition to the system roots (tests' own authority); empty
    // in the program.
    std::string extra_ca_pem;

    bool operator==(const HttpClientSettings&) const = default;
};

HttpClientSettings http_client_settings();
void set_http_client_settings(HttpClientSettings settings);

}  // namespace pelmaris::server
