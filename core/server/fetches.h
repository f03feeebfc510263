#pragma once
// The four read requests many flows need: a server's roles, members and channels, and a user's
// profile. Each is one request with the access token as bearer token; none retries, refreshes
// or logs. Ids go into the path as one percent-encoded segment; an empty id, "." or ".." is
// refused before any request with Yerel "gecersiz kimlik: {id}".

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/server/records.h"
#include "core/server/rest_client.h"
#include "core/server/rest_error.h"

namespace pelmaris::server {

// GET "{base}/api/v1/servers/{id}/roles", label "rol listesi", read as send_api_request reads
// (an empty body is null). The readable roles of an array, sorted by roles_order; any other
// value gives an empty list.
boost::asio::awaitable<base::Result<std::vector<ServerRole>, RestError>> fetch_roles(
    std::string base_url, std::string server_id, std::string token);

// GET "{base}/api/v1/servers/{id}/members", label "uye listesi". The body must be JSON (an
// empty body fails with "uye listesi cozulemedi: {}"); an array gives its readable members in
// order, any other value an empty list.
boost::asio::awaitable<base::Result<std::vector<ServerMember>, RestError>> fetch_members(
    std::string base_url, std::string server_id, std::string token);

// GET "{base}/api/v1/servers/{id}/channels", label "kanal listesi", read as fetch_members.
boost::asio::awaitable<base::Result<std::vector<ServerChannel>, RestError>> fetch_channels(
    std::string base_url, std::string server_id, std::string token);

// GET "{base}/api/v1/users/{id}/profile", label "profil"; "@me" names my own profile.
boost::asio::awaitable<base::Result<UserProfile, RestError>> fetch_profile(std::string base_url,
                                                                           std::string user_id,
                                                                           std::string token);

// Reads a reply that carries a profile: the body ("{label} okunamadi: {}"), the status
// (map_status_error), the JSON ("{label} cozulemedi: {}", an empty body included), then the
// profile ("{label} eksik alan" when it has no text "id").
base::Result<UserProfile, RestError> read_profile_reply(const HttpReply& reply,
                                                        std::string_view label);

}  // namespace pelmaris::server
