#pragma once
// The REST router: routes by method and path pattern ("/api/v1/users/{uid}/profile"), with the
// bearer check done before a protected handler runs. Each area of the API is one routes_*.cpp
// file that adds its routes (see routes.h).

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/testserver/http_message.h"
#include "tests/testserver/model.h"

namespace pelmaris::testserver {

class Gateway;

struct RouteContext {
    const HttpRequest& request;
    Model& model;
    std::string user_id;                        // the caller, on bearer routes
    std::map<std::string, std::string> params;  // {name} segments, percent-decoded
    Gateway* gateway = nullptr;                 // for routes that emit events; may be none

    // A path parameter; "" when the pattern has no such name (a bug in the route).
    const std::string& param(const std::string& name) const;
    // A path parameter where "@me" stands for the caller.
    std::string user_param(const std::string& name) const;
};

using Handler = std::function<HttpResponse(RouteContext&)>;

enum class Access { open, bearer };

class Router {
  public:
    void add(std::string method, std::string_view pattern, Access access, Handler handler);

    // The answer of the matching route: 404 when no pattern matches the path, 405 when one
    // does but not with this method, 401 unauthorized when the bearer check fails.
    // Routes that emit gateway events reach `gateway` through their context.
    HttpResponse dispatch(const HttpRequest& request, Model& model,
                          Gateway* gateway = nullptr) const;

  private:
    struct Entry {
        std::string method;
        std::vector<std::string> segments;  // "{name}" marks a parameter
        std::size_t literal_count = 0;
        Access access = Access::open;
        Handler handler;
    };
    std::vector<Entry> entries_;
};

// --- helpers for route files

HttpResponse to_response(const ApiError& error);
// The answer to a bearer request without a live access token.
HttpResponse unauthorized_response();
// A success without a body: 204, no content type.
HttpResponse no_content_response();
// The request body as a JSON object; a 400 invalid_request error otherwise.
ModelResult<boost::json::object> json_object_body(const HttpRequest& request);
// The text as a JSON string, or null when it is empty.
boost::json::value text_or_null(const std::string& text);
// The string member, or nothing when missing or of another type.
std::optional<std::string> string_field(const boost::json::object& object, std::string_view key);

}  // namespace pelmaris::testserver
