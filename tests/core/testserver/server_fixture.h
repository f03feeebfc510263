#pragma once
// A started test server per test, and small readers for the JSON it answers.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <string>

#include "tests/core/testserver/http_probe.h"
#include "tests/testserver/test_server.h"

namespace pelmaris::testserver {

class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override { server.start(); }
    void TearDown() override { server.stop(); }

    std::string url() const { return server.base_url(); }

    ProbeReply post(const std::string& path, const std::string& body) {
        return post_json(url(), path, body);
    }

    // A verified account that can log in at once.
    std::string add_user(const std::string& handle, const std::string& password = "parola123") {
        return server.model().add_account(
            {.email = handle + "@ornek.com", .password = password, .handle = handle});
    }

    // A fresh access token for the user.
    std::string token_of(const std::string& user) {
        return server.model().issue_tokens(user).access_token;
    }

    TestServer server;
};

// The JSON object of a reply body; an empty object (and a test failure) otherwise.
inline boost::json::object body_object(const ProbeReply& reply) {
    boost::system::error_code error;
    auto value = boost::json::parse(reply.body, error);
    if (error || !value.is_object()) {
        ADD_FAILURE() << "not a JSON object: " << reply.body;
        return {};
    }
    return value.as_object();
}

// The "code" of an error reply ("" when there is none).
inline std::string error_code_of(const ProbeReply& reply) {
    const auto object = body_object(reply);
    const auto* code = object.if_contains("code");
    return code && code->is_string() ? std::string(code->as_string()) : "";
}

inline std::string text_of(const boost::json::object& object, const char* key) {
    const auto* value = object.if_contains(key);
    return value && value->is_string() ? std::string(value->as_string()) : "";
}

}  // namespace pelmaris::testserver
