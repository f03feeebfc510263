/*
 * Builds the image scheme's context from callbacks that read the shared state when called, so a
 * download uses the base URL and token of that moment, not those present when the context was
 * made.
 */
#include "core/app/image_session.h"

#include "core/app/core_app.h"
#include "core/gateway/access_refresh.h"
#include "core/shell/guards.h"

namespace pelmaris::app {

std::shared_ptr<const server::ImageSchemeContext> make_image_scheme_context(CoreApp& app) {
    auto context = std::make_shared<server::ImageSchemeContext>();
    context->data_directory = app.data_directory();
    shell::SharedAppState& state = app.state();
    context->session.base_url = [&state] { return shell::require_base_url(state); };
    context->session.token = [&state] { return shell::require_token(state); };
    // Read once, here: a context made while no store is open keeps null, and its refresh goes on
    // failing even after one opens. The callbacks also hold references into the app, so it must
    // outlive the context.
    const server::store::Store* store = app.store();
    gateway::GatewayState& gw = app.gateway();
    context->session.refresh = [&state, &gw, store](std::string stale)
        -> boost::asio::awaitable<base::Result<std::string, server::RestError>> {
        if (store == nullptr)
            co_return base::err(server::RestError(server::Yerel{"veritabani acik degil"}));
        auto base_url = shell::require_base_url(state);
        if (!base_url) co_return base::err(std::move(base_url).error());
        co_return co_await gateway::refresh_access_token(std::move(stale), state, *store, gw,
                                                         std::move(*base_url));
    };
    return context;
}

}  // namespace pelmaris::app
