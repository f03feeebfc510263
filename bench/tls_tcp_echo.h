#pragma once
// The yardstick for the QUIC self-test: the same echo over TCP with TLS 1.3 (GnuTLS), one
// throw-away certificate, no session tickets, client and server threads in this process.

#include <cstdint>
#include <string>

#include "core/base/result.h"

namespace pelmaris::bench {

struct TlsEchoTimes {
    double handshake_ms = 0;   // TCP connect plus the TLS handshake, certificate verified
    double round_trip_ms = 0;  // write the payload, close our side, read the echo to its end
    std::uint64_t bytes_echoed = 0;
};

// Like the self-test: a fresh certificate and listener per call, the payload sent from a fixed
// block, the server reading the whole stream (at most 16 MiB) before it echoes it.
base::Result<TlsEchoTimes, std::string> run_tls_tcp_echo(std::uint32_t payload_len);

}  // namespace pelmaris::bench
