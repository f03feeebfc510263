#pragma once
// A bare HTTP/1.1 client for the test server's own tests: one request on a new connection,
// every step bounded in time, and the transport failure kept as it happened, so a test can
// tell a dropped connection from a reset, a cut-off body or no answer at all.

#include <boost/system/error_code.hpp>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/testserver/http_message.h"

namespace pelmaris::testserver {

struct ProbeRequest {
    std::string method = "GET";
    std::string target = "/";
    std::string body;
    Headers headers;  // Host, Content-Length and Connection are added
};

struct ProbeReply {
    boost::system::error_code error;  // set when no whole reply arrived
    int status = 0;
    std::string body;
    Headers headers;

    bool answered() const { return !error; }
    std::string header(std::string_view name) const {
        return find_header(headers, name).value_or("");
    }
};

// Sends the request to "http(s)://host:port". With an https URL the peer must present a
// certificate for that host signed by `ca_pem` (system roots when empty).
ProbeReply probe(const std::string& base_url, const ProbeRequest& request,
                 std::chrono::milliseconds limit = std::chrono::seconds(10),
                 const std::string& ca_pem = "");

// Short forms: a JSON POST without authorization, and a bearer GET.
ProbeReply post_json(const std::string& base_url, const std::string& path, const std::string& body);
ProbeReply get_with_bearer(const std::string& base_url, const std::string& path,
                           const std::string& token);

}  // namespace pelmaris::testserver
