/*
 * Turns a request into a response by matching its path, segment by segment, against the patterns
 * kept in entries_. Patterns are split once when they are added, and dispatch splits the request
 * path in the same way, so the two can be compared by position. The best match supplies the path
 * parameters, the bearer check fills in the caller, and only then does the handler run with both
 * in its RouteContext. The free functions at the end are shared by route handlers to read JSON
 * bodies and to build error and empty answers.
 */
#include "tests/testserver/router.h"

#include <boost/json/parse.hpp>

namespace pelmaris::testserver {
namespace {

std::vector<std::string> split_path(std::string_view path) {
    // "/a/b" gives "", "a", "b": empty segments are kept, so "//api/v1/x" matches nothing.
    std::vector<std::string> segments;
    // At the last segment find gives npos, and substr cuts the oversized count at the end of the
    // path. A trailing slash adds an empty segment: "/a/" gives "", "a", "" and so does not match
    // the pattern "/a".
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        segments.emplace_back(path.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return segments;
}

bool is_parameter(const std::string& segment) {
    return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

const std::string& RouteContext::param(const std::string& name) const {
    // The return type is a reference, so the fallback needs to outlive the call; hence the static.
    static const std::string none;
    const auto found = params.find(name);
    return found == params.end() ? none : found->second;
}

std::string RouteContext::user_param(const std::string& name) const {
    const std::string& value = param(name);
    return value == "@me" ? user_id : value;
}

void Router::add(std::string method, std::string_view pattern, Access access, Handler handler) {
    Entry entry;
    entry.method = std::move(method);
    entry.segments = split_path(pattern);
    for (const auto& segment : entry.segments) {
        // With "/users/@me/x" the count is 4, the empty first segment included; with
        // "/users/{uid}/x" it is 3.
        if (!is_parameter(segment)) ++entry.literal_count;
    }
    entry.access = access;
    entry.handler = std::move(handler);
    entries_.push_back(std::move(entry));
}

HttpResponse Router::dispatch(const HttpRequest& request, Model& model, Gateway* gateway) const {
    const auto raw_segments = split_path(request.path);
    std::vector<std::optional<std::string>> segments;
    segments.reserve(raw_segments.size());
    // Decoding comes after splitting, so an encoded slash (%2F) stays inside its segment instead
    // of making a new one. A segment without a decoded value matches no pattern, not even a
    // parameter.
    for (const auto& raw : raw_segments) segments.push_back(percent_decode(raw));

    const Entry* best = nullptr;
    bool path_known = false;
    std::map<std::string, std::string> best_params;
    for (const auto& entry : entries_) {
        if (entry.segments.size() != segments.size()) continue;
        std::map<std::string, std::string> params;
        bool matched = true;
        for (std::size_t i = 0; i < segments.size() && matched; ++i) {
            const std::string& want = entry.segments[i];
            if (!segments[i]) {
                matched = false;
            } else if (is_parameter(want)) {
                params[want.substr(1, want.size() - 2)] = *segments[i];
            } else {
                matched = want == *segments[i];
            }
        }
        if (!matched) continue;
        path_known = true;
        // The path is marked as known before the method is compared; that is what separates a 405
        // from a 404 below.
        if (entry.method != request.method) continue;
        // The most literal pattern wins: "/users/@me/x" over "/users/{uid}/x".
        if (!best || entry.literal_count > best->literal_count) {
            best = &entry;
            best_params = std::move(params);
        }
    }
    if (!best) {
        if (path_known) return error_response(405, "method_not_allowed", "yontem desteklenmiyor");
        return error_response(404, "not_found", "bulunamadi");
    }

    RouteContext context{request, model, {}, std::move(best_params), gateway};
    if (best->access == Access::bearer) {
        const auto token = request.bearer_token();
        // A missing token and an unknown one end in the same 401. On open routes this block is
        // skipped and user_id stays empty.
        const auto user = token ? model.user_for_access_token(*token) : std::nullopt;
        if (!user) return unauthorized_response();
        context.user_id = *user;
    }
    return best->handler(context);
}

HttpResponse to_response(const ApiError& error) {
    return error_response(error.status, error.code, error.message);
}

HttpResponse unauthorized_response() {
    return error_response(401, "unauthorized", "oturum gecersiz veya suresi dolmus");
}

HttpResponse no_content_response() {
    HttpResponse response;
    response.status = 204;
    response.content_type.clear();
    return response;
}

ModelResult<boost::json::object> json_object_body(const HttpRequest& request) {
    boost::json::error_code ec;
    auto value = boost::json::parse(request.body, ec);
    // Valid JSON that is not an object, such as [] or "x", is refused just like a syntax error.
    if (ec || !value.is_object()) {
        return base::err(ApiError{400, "invalid_request", "gecersiz istek govdesi"});
    }
    return std::move(value.as_object());
}

boost::json::value text_or_null(const std::string& text) {
    if (text.empty()) return nullptr;
    return boost::json::value(text);
}

std::optional<std::string> string_field(const boost::json::object& object, std::string_view key) {
    const auto* found = object.if_contains(key);
    if (!found || !found->is_string()) return std::nullopt;
    // An empty string counts as present, so a handler that only tests for the field lets ""
    // through to the model.
    return std::string(found->as_string());
}

}  // namespace pelmaris::testserver
