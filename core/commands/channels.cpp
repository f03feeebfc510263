/*
 * Creates, renames and deletes channels on the chat server and copies each success into AppState.
 * Rename and delete give run_command a build lambda for the request and an apply lambda for the
 * state change. Create runs its own guards, because its base URL is checked against an argument,
 * and then shares the same send step. All three turn success or failure into bytes with
 * envelope_answer, which resolves the call.
 */
#include "core/commands/channels.h"

#include <fmt/format.h>

#include <boost/json/object.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "core/base/unicode.h"
#include "core/commands/command_names.h"
#include "core/gateway/event_reducer.h"
#include "core/gateway/removal.h"
#include "core/server/records_rules.h"
#include "core/server/rest_path.h"
#include "core/shell/appliers.h"
#include "core/shell/dispatcher.h"
#include "core/shell/guards.h"

namespace pelmaris::commands {

namespace {

using Services = std::shared_ptr<const CommandServices>;

// Counted in Unicode scalar values, not bytes. The text of kChannelNameLength repeats the number,
// so the two must change together.
constexpr std::size_t kMaxChannelName = 48;

// What the create reply names; the sent values stand in for a missing name or type.
struct CreatedChannel {
    std::string id;
    std::string name;
    std::string kind;
};

// Only the id is indispensable, because it becomes the key in channel_map. Without it the command
// fails and stores nothing, even though the server accepted the request.
base::Result<CreatedChannel, RestError> read_created_channel(const json::value& reply,
                                                             std::string name, std::string kind) {
    const auto id = server::id_member(reply, "id");
    if (!id) return base::err(server::local_error(kChannelReplyWithoutId));
    return CreatedChannel{std::string(*id),
                          server::read_text_or(reply, "name", name, server::TextKind::ChannelName),
                          server::read_text_or(reply, "type", kind, server::TextKind::Label)};
}

// The steps of add_channel up to the stored record; the command's outcome.
asio::awaitable<shell::CommandResult> create_channel(const CommandServices& services,
                                                     const CommandCall& call) {
    const shell::SharedAppState& state = *services.state;
    // Checked ahead of everything else, so a logged-out user learns that before a missing server
    // or an empty name. This copy of the token is not the one sent.
    auto logged_in = shell::require_token(state);
    if (!logged_in) co_return base::err(std::move(logged_in).error());
    auto server_id = shell::require_server_id(state);
    if (!server_id) co_return base::err(std::move(server_id).error());
    // Trimmed before the check, so a name of spaces alone counts as empty; the trimmed form is
    // what the server receives.
    const std::string name = base::trim_white_space(call.args.text("name"));
    if (name.empty()) co_return base::err(server::local_error(kChannelNameEmpty));
    // Read again for the copy that goes with the request.
    auto token = shell::require_token(state);
    if (!token) co_return base::err(std::move(token).error());
    // The session's token goes to the session's server only.
    auto base_url = shell::require_session_base_url(state, call.args.text("baseUrl"));
    if (!base_url) co_return base::err(std::move(base_url).error());
    auto server_segment = server::path_segment(*server_id);
    if (!server_segment) co_return base::err(std::move(server_segment).error());

    const std::string kind = call.args.text("kind");
    // A missing category is sent as an empty string, while the stored record leaves category_id
    // unset in that case.
    const std::string category = call.args.optional_text("categoryId").value_or(std::string());
    ApiRequest request{Method::Post,
                       fmt::format("{}/api/v1/servers/{}/channels", *base_url, *server_segment),
                       json::object{{"name", name}, {"type", kind}, {"category_id", category}},
                       std::string(reply::add_channel.label)};
    // The server id is copied, not moved, because the record below still needs it after the
    // request. The selection may have changed by then, and the channel belongs to the server it
    // was created on.
    const CommandContext context{*base_url, *server_id, std::move(*token)};
    auto sent = co_await send_command_request(services, context, std::move(request));
    if (!sent) co_return base::err(std::move(sent).error());
    auto created = read_created_channel(*sent, name, kind);
    if (!created) co_return base::err(std::move(created).error());

    auto stored = services.state->write([&](AppState& s) {
        shell::ChannelRecord record;
        record.name = std::move(created->name);
        record.kind = std::move(created->kind);
        record.server_id = *server_id;
        if (!category.empty()) record.category_id = category;
        // Computed before the insert: a record the server's event already stored under this id
        // counts, so the channel lands after every channel of the server.
        record.position = shell::max_channel_position(s.channel_map, *server_id) + 1;
        // If the highest position is 4, the new channel gets 5. If the server's event already
        // stored it at 5, the maximum is 5 and it moves to 6. The whole record is replaced, not
        // merged. The id is still intact here, since only name and kind were moved out.
        s.channel_map.edit().insert_or_assign(created->id, std::move(record));
    });
    // Unlike apply_change, a poisoned lock is reported here: the server has the channel, but the
    // local list does not.
    if (!stored) co_return base::err(server::local_error(shell::kStateLockPoisoned));
    co_return shell::CommandResult();
}

// The call and the services are taken by value, so the coroutine frame owns what create_channel
// refers to while it is suspended.
asio::awaitable<void> add_channel(CommandCall call, Services services) {
    const auto outcome = co_await create_channel(*services, call);
    call.resolver->resolve_bytes(envelope_answer(*services, outcome, reply::add_channel));
}

// A request on one of the selected server's channels: "{base}/api/v1/servers/{s}/channels/{c}".
base::Result<std::string, RestError> channel_url(const CommandContext& context,
                                                 std::string_view channel_id) {
    // Each id is checked as a path segment on its own, so a bad one ends the command before
    // anything is sent.
    auto server_segment = server::path_segment(context.server_id);
    if (!server_segment) return base::err(std::move(server_segment).error());
    auto channel_segment = server::path_segment(channel_id);
    if (!channel_segment) return base::err(std::move(channel_segment).error());
    return fmt::format("{}/api/v1/servers/{}/channels/{}", context.base_url, *server_segment,
                       *channel_segment);
}

// The name is checked before the guards, so an unusable one is answered without a request,
// whatever the session's state.
asio::awaitable<void> kanal_adi(CommandCall call, Services services) {
    auto name = renamed_channel_name(call.args.text("ad"));
    if (!name) {
        call.resolver->resolve_bytes(envelope_answer(
            *services, base::err(server::local_error(name.error())), reply::kanal_adi));
        co_return;
    }
    const std::string channel_id = call.args.text("kanalId");
    // Filled by build and read by apply. This relies on run_command calling build first; both
    // lambdas refer to locals of this frame, which stays alive until the co_await returns.
    std::string server_id;  // as the guards read it
    const BuildRequest build = [&](const CommandContext& c) -> base::Result<ApiRequest, RestError> {
        server_id = c.server_id;
        auto url = channel_url(c, channel_id);
        if (!url) return base::err(std::move(url).error());
        return ApiRequest{Method::Patch, std::move(*url), json::object{{"name", *name}},
                          std::string(reply::kanal_adi.label)};
    };
    const ApplyReply apply = [&](AppState& s, const json::value&) {
        // The same change a "channel_update" event of the server makes.
        const json::value event{{"server_id", server_id}, {"id", channel_id}, {"name", *name}};
        (void)gateway::apply_event(s, "channel_update", std::nullopt, &event);
    };
    auto renamed = co_await run_command(*services, NeedsServer::yes, build, apply);
    // A default outcome means success; only a failure overwrites it, and the reply's content is
    // dropped.
    shell::CommandResult outcome;
    if (!renamed) outcome = base::err(std::move(renamed).error());
    call.resolver->resolve_bytes(envelope_answer(*services, outcome, reply::kanal_adi));
}

asio::awaitable<void> kanal_sil(CommandCall call, Services services) {
    const std::string channel_id = call.args.text("kanalId");
    const BuildRequest build = [&](const CommandContext& c) -> base::Result<ApiRequest, RestError> {
        auto url = channel_url(c, channel_id);
        if (!url) return base::err(std::move(url).error());
        return ApiRequest{Method::Delete, std::move(*url), std::nullopt,
                          std::string(reply::kanal_sil.label)};
    };
    // Success alone is enough to remove the channel; the reply is not read. The id is the copy
    // taken before the request.
    const ApplyReply apply = [&](AppState& s, const json::value&) {
        gateway::remove_channel(s, channel_id);
    };
    auto deleted = co_await run_command(*services, NeedsServer::yes, build, apply);
    shell::CommandResult outcome;
    if (!deleted) outcome = base::err(std::move(deleted).error());
    call.resolver->resolve_bytes(envelope_answer(*services, outcome, reply::kanal_sil));
}

}  // namespace

base::Result<std::string, std::string> renamed_channel_name(std::string_view name) {
    std::string trimmed = base::trim_white_space(name);
    // Forty-eight two-byte letters pass although they take 96 bytes, and a forty-ninth is refused.
    // A blank name trims to length 0 and fails the lower bound.
    const auto length = base::scalar_length(trimmed);
    if (length < 1 || length > kMaxChannelName) return base::err(std::string(kChannelNameLength));
    return trimmed;
}

void register_channel_commands(shell::Dispatcher& dispatcher, CommandServices services) {
    // One const copy serves every handler and running task, and lives as long as the last of them.
    auto shared = std::make_shared<const CommandServices>(std::move(services));
    dispatcher.on_task("add_channel",
                       [shared](CommandCall call) { return add_channel(std::move(call), shared); });
    dispatcher.on_task("kanal_adi",
                       [shared](CommandCall call) { return kanal_adi(std::move(call), shared); });
    dispatcher.on_task("kanal_sil",
                       [shared](CommandCall call) { return kanal_sil(std::move(call), shared); });
}

}  // namespace pelmaris::commands
