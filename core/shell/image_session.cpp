#include "core/shell/image_session.h"

#include "core/shell/core_app.h"
#include "core/shell/guards.h"

namespace pelmaris::shell {

std::shared_ptr<const server::ImageSchemeContext> make_image_scheme_context(CoreApp& app) {
    auto context = std::make_shared<server::ImageSchemeContext>();
    context->data_directory = app.data_directory();
    SharedAppState& state = app.state();
    context->session.base_url = [&state] { return require_base_url(state); };
    context->session.token = [&state] { return require_token(state); };
    // The token refresh needs the gateway's session state, which CoreApp does not own yet;
    // until it does, an expired token makes the image request fail (502).
    context->session.refresh =
        [](std::string) -> boost::asio::awaitable<base::Result<std::string, server::RestError>> {
        co_return base::err(server::RestError(server::Yerel{"oturum yenilenemedi"}));
    };
    return context;
}

}  // namespace pelmaris::shell
