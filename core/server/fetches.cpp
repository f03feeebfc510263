/*
 * Fetches a server's roles, members and channels and a user's profile as coroutines that end in
 * typed records or a RestError. The URL is built first, so an id that path_segment refuses fails
 * before a request is sent. Members, channels and the profile share one path: an authorised GET,
 * then a reader that checks body, status and JSON. Roles go through send_api_request instead,
 * which already gives a JSON value.
 */
#include "core/server/fetches.h"

#include <fmt/format.h>

#include <boost/json/value.hpp>
#include <utility>

#include "core/base/json.h"
#include "core/base/unicode.h"
#include "core/server/records_servers.h"
#include "core/server/records_users.h"
#include "core/server/rest_mapping.h"
#include "core/server/rest_path.h"

namespace pelmaris::server {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// The labels are views of string literals, so coroutines can hold them across a suspension; URLs
// and tokens are handed over as owned strings.
constexpr std::string_view kRolesLabel = "rol listesi";
constexpr std::string_view kMembersLabel = "uye listesi";
constexpr std::string_view kChannelsLabel = "kanal listesi";
constexpr std::string_view kProfileLabel = "profil";

// "{base}/api/v1/servers/{id}/{list}" with the id as one path segment.
base::Result<std::string, RestError> server_list_url(std::string_view base_url,
                                                     std::string_view server_id,
                                                     std::string_view list) {
    auto segment = path_segment(server_id);
    if (!segment) return base::err(std::move(segment).error());
    return fmt::format("{}/api/v1/servers/{}/{}", base_url, *segment, list);
}

// A bearer-authorised GET whose reply the caller reads itself.
asio::awaitable<base::Result<HttpReply, RestError>> authorized_get(std::string url,
                                                                   std::string token,
                                                                   std::string_view label) {
    HttpRequestSpec request;
    request.method = Method::Get;
    request.url = std::move(url);
    request.bearer_token = std::move(token);
    auto reply = co_await send_request(std::move(request));
    // Only a failure to get a reply ends here. A reply with status 404 or 500 counts as success at
    // this point and is turned into an error by read_json_reply.
    if (!reply) co_return base::err(map_transport_error(reply.error(), label));
    co_return std::move(*reply);
}

// The body, then the status, then the JSON; an empty body is not JSON here.
base::Result<json::value, RestError> read_json_reply(const HttpReply& reply,
                                                     std::string_view label) {
    // The body carries its own error, apart from the request's. It is looked at before the status,
    // so a 500 whose body could not be read is reported as unreadable, not as a status error.
    if (!reply.body) {
        return base::err(Yerel{fmt::format("{} okunamadi: {}", label, reply.body.error())});
    }
    // Converted before the status check because the status error is made from this text too.
    const std::string text = base::to_valid_utf8(*reply.body);
    // A 204 with no content passes this check and then fails in the parser, while a 304 is a
    // status error.
    if (reply.status < 200 || reply.status > 299) {
        return base::err(map_status_error(text, label, reply.status));
    }
    auto parsed = base::parse_json(text);
    if (!parsed) return base::err(Yerel{fmt::format("{} cozulemedi: {}", label, parsed.error())});
    return std::move(*parsed);
}

// GETs a server's list and reads an array of it with `read_list`; another value is no entries.
template <class Record>
asio::awaitable<base::Result<std::vector<Record>, RestError>> fetch_server_list(
    std::string base_url, std::string server_id, std::string token, std::string_view list,
    std::string_view label, std::vector<Record> (*read_list)(const json::array&)) {
    auto url = server_list_url(base_url, server_id, list);
    if (!url) co_return base::err(std::move(url).error());
    auto reply = co_await authorized_get(std::move(*url), std::move(token), label);
    if (!reply) co_return base::err(std::move(reply).error());
    auto value = read_json_reply(*reply, label);
    if (!value) co_return base::err(std::move(value).error());
    // The pointer leads into value, which therefore has to live until read_list returns. An object
    // such as {"a":1} gives an empty list and no error, so callers can't tell it from a server
    // with no entries.
    const auto* elements = value->if_array();
    if (!elements) co_return std::vector<Record>();
    co_return read_list(*elements);
}

}  // namespace

asio::awaitable<base::Result<std::vector<ServerRole>, RestError>> fetch_roles(std::string base_url,
                                                                              std::string server_id,
                                                                              std::string token) {
    auto url = server_list_url(base_url, server_id, "roles");
    if (!url) co_return base::err(std::move(url).error());
    auto value = co_await send_api_request(Method::Get, std::move(*url), std::move(token),
                                           std::nullopt, std::string(kRolesLabel));
    if (!value) co_return base::err(std::move(value).error());
    // The whole value is passed on without the array check that fetch_server_list makes, so
    // read_roles_sorted decides what a reply of another shape gives.
    co_return read_roles_sorted(*value);
}

asio::awaitable<base::Result<std::vector<ServerMember>, RestError>> fetch_members(
    std::string base_url, std::string server_id, std::string token) {
    co_return co_await fetch_server_list<ServerMember>(std::move(base_url), std::move(server_id),
                                                       std::move(token), "members", kMembersLabel,
                                                       &read_member_list);
}

asio::awaitable<base::Result<std::vector<ServerChannel>, RestError>> fetch_channels(
    std::string base_url, std::string server_id, std::string token) {
    co_return co_await fetch_server_list<ServerChannel>(std::move(base_url), std::move(server_id),
                                                        std::move(token), "channels",
                                                        kChannelsLabel, &read_channel_list);
}

asio::awaitable<base::Result<UserProfile, RestError>> fetch_profile(std::string base_url,
                                                                    std::string user_id,
                                                                    std::string token) {
    // "@me" is the server's own name for the caller and must reach it as it stands.
    std::string segment = user_id;
    // Only this exact text skips the encoding; "@Me" goes through path_segment like an ordinary
    // id.
    if (user_id != "@me") {
        auto encoded = path_segment(user_id);
        if (!encoded) co_return base::err(std::move(encoded).error());
        segment = std::move(*encoded);
    }
    auto reply =
        co_await authorized_get(fmt::format("{}/api/v1/users/{}/profile", base_url, segment),
                                std::move(token), kProfileLabel);
    if (!reply) co_return base::err(std::move(reply).error());
    co_return read_profile_reply(*reply, kProfileLabel);
}

// Works on a reply that has already arrived and does no I/O, so it needs no coroutine.
base::Result<UserProfile, RestError> read_profile_reply(const HttpReply& reply,
                                                        std::string_view label) {
    auto value = read_json_reply(reply, label);
    if (!value) return base::err(std::move(value).error());
    auto profile = read_profile(*value);
    // Unlike the lists, valid JSON that read_profile can't turn into a profile is an error here;
    // with the label of fetch_profile the text is "profil eksik alan".
    if (!profile) return base::err(Yerel{fmt::format("{} eksik alan", label)});
    return std::move(*profile);
}

}  // namespace pelmaris::server
