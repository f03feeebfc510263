// POST /api/v1/auth/{login,register,verify-email,refresh,resend-code}: no bearer token; each
// answers a SessionResponse or an error in the service's shape.
#include <boost/json/serialize.hpp>

#include "tests/testserver/routes.h"

namespace pelmaris::testserver {
namespace {

// Common ending of the handlers that open or renew a session. It takes the model's result
// unopened, so a refused login or code turns into its error response here and the handlers need no
// check of their own.
HttpResponse session_response(const Model& model, const ModelResult<TokenPair>& pair) {
    if (!pair) return to_response(pair.error());
    boost::json::object body;
    body["token"] = pair->access_token;
    body["refresh_token"] = pair->refresh_token;
    // The tokens are sent even when the account lookup finds nothing; the reply then just has no
    // "user" member.
    if (const auto account = model.account(pair->user_id)) {
        body["user"] = {
            {"id", account->id}, {"username", account->username}, {"handle", account->handle}};
    }
    return json_response(200, boost::json::serialize(body));
}

// Reads the named string members of the body; a missing or non-string member is a 400.
ModelResult<std::vector<std::string>> string_fields(const HttpRequest& request,
                                                    std::initializer_list<std::string_view> keys) {
    // The values come back in the order of keys, one for each, which is why handlers may index
    // them without a size check. Checking stops at the first bad key: a login body without either
    // field is told only about email.
    auto body = json_object_body(request);
    if (!body) return base::err(body.error());
    std::vector<std::string> values;
    for (const auto key : keys) {
        auto value = string_field(*body, key);
        if (!value) {
            return base::err(ApiError{400, "invalid_request", "eksik alan: " + std::string(key)});
        }
        values.push_back(std::move(*value));
    }
    return values;
}

}  // namespace

// These routes are open, so context.user_id is empty in their handlers. The caller is known only
// by what the body carries: an email and password, or a refresh token.
void add_auth_routes(Router& router) {
    router.add("POST", "/api/v1/auth/login", Access::open, [](RouteContext& context) {
        auto fields = string_fields(context.request, {"email", "password"});
        if (!fields) return to_response(fields.error());
        return session_response(context.model, context.model.login((*fields)[0], (*fields)[1]));
    });

    router.add("POST", "/api/v1/auth/register", Access::open, [](RouteContext& context) {
        auto fields = string_fields(context.request, {"handle", "username", "email", "password"});
        if (!fields) return to_response(fields.error());
        // Filled by position from four strings, so the key list above has to follow the order of
        // RegisterForm's members. The compiler would not notice two swapped keys.
        const RegisterForm form{(*fields)[0], (*fields)[1], (*fields)[2], (*fields)[3]};
        return session_response(context.model, context.model.register_account(form));
    });

    router.add("POST", "/api/v1/auth/verify-email", Access::open, [](RouteContext& context) {
        auto fields = string_fields(context.request, {"email", "password", "code"});
        if (!fields) return to_response(fields.error());
        return session_response(
            context.model, context.model.verify_email((*fields)[0], (*fields)[1], (*fields)[2]));
    });

    router.add("POST", "/api/v1/auth/refresh", Access::open, [](RouteContext& context) {
        // Only the refresh token is read from the body; the user in the reply comes from the
        // user_id of the new token pair.
        auto fields = string_fields(context.request, {"refresh_token"});
        if (!fields) return to_response(fields.error());
        return session_response(context.model, context.model.refresh((*fields)[0]));
    });

    router.add("POST", "/api/v1/auth/resend-code", Access::open, [](RouteContext& context) {
        auto fields = string_fields(context.request, {"email", "password"});
        if (!fields) return to_response(fields.error());
        auto sent = context.model.resend_code((*fields)[0], (*fields)[1]);
        if (!sent) return to_response(sent.error());
        // No session is opened here, so success is an empty JSON object instead of tokens.
        return json_response(200, "{}");
    });
}

}  // namespace pelmaris::testserver
