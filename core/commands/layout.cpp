/*
 * Handles the four layout commands as coroutines that end by answering through the call's
 * resolver. The three category commands wrap their request in a builder, which run_command gives a
 * context, and pass it to run_category_command, which sends it and then reloads the layout.
 * Writing the whole layout takes its own path: it fills the context guard by guard, sends one
 * request and applies the written lists locally, so the reload is its fallback. Errors travel as
 * results through each step, and the first one met stops the work after it. The handlers share one
 * immutable services object.
 */
#include "core/commands/layout.h"

#include <fmt/format.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/unicode.h"
#include "core/commands/command_names.h"
#include "core/server/rest_path.h"
#include "core/shell/appliers.h"
#include "core/shell/dispatcher.h"
#include "core/shell/guards.h"

namespace pelmaris::commands {

namespace {

using Services = std::shared_ptr<const CommandServices>;
using BuiltRequest = base::Result<ApiRequest, RestError>;

// Counted in Unicode scalar values, not bytes, so a letter that takes two bytes in UTF-8 uses up
// one of the 48.
constexpr std::size_t kMaxCategoryName = 48;
constexpr std::string_view kLayoutLabel = "yerlesim";

// ".../categories/{id}" of the selected server, the category id as one path segment.
base::Result<std::string, RestError> category_url(const CommandContext& context,
                                                  std::string_view category_id) {
    // The id comes from the command's arguments, so it has to pass path_segment before it enters
    // the URL; an id that fails gives an error here and no request is built.
    auto category = server::path_segment(category_id);
    if (!category) return base::err(std::move(category).error());
    return selected_server_url(context, fmt::format("/categories/{}", *category));
}

// Takes the URL as a result, not a string, so builders can pass selected_server_url or
// category_url straight in: a failed URL becomes the failure of the whole request. A body of
// nullopt means the request has none, as for the reads and deletes here.
BuiltRequest request(Method method, base::Result<std::string, RestError> url,
                     std::optional<json::value> body, std::string_view label) {
    if (!url) return base::err(std::move(url).error());
    return ApiRequest{method, std::move(*url), std::move(body), std::string(label)};
}

// Drops the reply's JSON and keeps success or the error, which is all that an answer to these
// commands needs.
shell::CommandResult outcome_of(const ApiResult& result) {
    if (result) return {};
    return base::err(result.error());
}

// Fetches the layout of the server selected now (guards read anew) with one renewal, and applies
// it under the write lock; a poisoned lock skips the application.
asio::awaitable<shell::CommandResult> reload_layout(const CommandServices& services) {
    // The URL is made from the context passed in, not from values captured earlier, so each call
    // of the builder follows the guards as they were read for that call.
    const BuildRequest build = [](const CommandContext& c) {
        return request(Method::Get, selected_server_url(c, "/layout"), std::nullopt, kLayoutLabel);
    };
    const ApplyReply apply = [](AppState& s, const json::value& layout) {
        shell::apply_layout(s, layout);
    };
    co_return outcome_of(co_await run_command(services, NeedsServer::yes, build, apply));
}

// The category commands: the request, then (only when it succeeded) the reload.
asio::awaitable<void> run_category_command(CommandCall call, Services services,
                                           const shell::CommandReply& answer, BuildRequest build) {
    // The answer is held by reference across the awaits, so it must outlive the coroutine; the
    // callers pass the reply:: objects. Services and build are held by value and live in the
    // coroutine's own frame.
    const ApplyReply nothing;  // the reply carries nothing the client uses
    auto sent = co_await run_command(*services, NeedsServer::yes, build, nothing);
    shell::CommandResult outcome = outcome_of(sent);
    // The reload's outcome replaces that of the request. A category that was created but whose
    // reload failed is therefore answered as a failure, although the server has already made the
    // change.
    if (outcome) outcome = co_await reload_layout(*services);
    call.resolver->resolve_bytes(envelope_answer(*services, outcome, answer));
}

// Answers a call that was turned down before any request was sent, with the text wrapped as a
// local error, so the client gets the same envelope as for other failures.
void answer_local(const CommandCall& call, const CommandServices& services, std::string_view text,
                  const shell::CommandReply& answer) {
    call.resolver->resolve_bytes(
        envelope_answer(services, base::err(server::local_error(text)), answer));
}

asio::awaitable<void> kategori_ac(CommandCall call, Services services) {
    auto name = check_category_name(call.args.text("ad"));
    if (!name) {
        answer_local(call, *services, name.error(), reply::kategori_ac);
        co_return;
    }
    // The builder owns the trimmed name and copies it into the body instead of moving it, so
    // calling it again gives the same request.
    BuildRequest build = [name = *name](const CommandContext& c) {
        return request(Method::Post, selected_server_url(c, "/categories"),
                       json::object{{"name", name}}, reply::kategori_ac.label);
    };
    co_await run_category_command(std::move(call), services, reply::kategori_ac, std::move(build));
}

asio::awaitable<void> kategori_adi(CommandCall call, Services services) {
    auto name = check_category_name(call.args.text("ad"));
    if (!name) {
        answer_local(call, *services, name.error(), reply::kategori_adi);
        co_return;
    }
    // The category id is read out of the call here, before the call is moved into
    // run_category_command below. It is checked only when the builder runs, so an unusable id
    // comes back as the request's failure.
    BuildRequest build = [name = *name,
                          category = call.args.text("kategoriId")](const CommandContext& c) {
        return request(Method::Patch, category_url(c, category), json::object{{"name", name}},
                       reply::kategori_adi.label);
    };
    co_await run_category_command(std::move(call), services, reply::kategori_adi, std::move(build));
}

asio::awaitable<void> kategori_sil(CommandCall call, Services services) {
    BuildRequest build = [category = call.args.text("kategoriId")](const CommandContext& c) {
        return request(Method::Delete, category_url(c, category), std::nullopt,
                       reply::kategori_sil.label);
    };
    co_await run_category_command(std::move(call), services, reply::kategori_sil, std::move(build));
}

// The layout as the client sends it: an empty category entry is sent as "".
json::object layout_write_body(const std::vector<std::string>& category_ids,
                               const std::vector<std::string>& channel_ids,
                               const std::vector<std::string>& channel_categories) {
    // Both arrays keep the order of the lists they are built from. The channel lists are read by
    // the same index, so they must be equally long, which write_layout checks first.
    json::array categories;
    for (const auto& id : category_ids) categories.emplace_back(id);
    json::array channels;
    for (std::size_t i = 0; i < channel_ids.size(); ++i) {
        channels.push_back(
            json::object{{"id", channel_ids[i]}, {"category_id", channel_categories[i]}});
    }
    // Channels 7 and 9 with categories "3" and "" give {"id":"7","category_id":"3"} and
    // {"id":"9","category_id":""}.
    return {{"category_ids", std::move(categories)}, {"channels", std::move(channels)}};
}

// The written layout as the server would report it, for apply_layout: category names from the
// local list ("" for one it does not know), no category as null.
json::object local_layout(const AppState& state, const std::string& server_id,
                          const std::vector<std::string>& category_ids,
                          const std::vector<std::string>& channel_ids,
                          const std::vector<std::string>& channel_categories) {
    // The map holds views into the state's category list, so it is valid only while the caller
    // keeps the state locked and unchanged. The returned object owns copies of the texts, so it
    // may be applied to that same state afterwards.
    std::map<std::string_view, std::string_view> names;
    for (const auto& category : state.server_categories) names.emplace(category.id, category.name);
    json::array categories;
    for (const auto& id : category_ids) {
        const auto found = names.find(id);
        categories.push_back(json::object{
            {"id", id}, {"name", found == names.end() ? std::string_view() : found->second}});
    }
    json::array channels;
    for (std::size_t i = 0; i < channel_ids.size(); ++i) {
        // Starts as null and is replaced only for a non-empty entry; this is where the local form
        // differs from the body sent to the server, which keeps "".
        json::value category = nullptr;
        if (!channel_categories[i].empty()) category = json::string(channel_categories[i]);
        channels.push_back(json::object{{"id", channel_ids[i]}, {"category_id", category}});
    }
    return {{"server_id", server_id},
            {"categories", std::move(categories)},
            {"channels", std::move(channels)}};
}

// yerlesim_yaz up to its outcome.
asio::awaitable<shell::CommandResult> write_layout(const CommandServices& services,
                                                   const CommandCall& call) {
    // The call lives in the frame of yerlesim_yaz, which awaits this coroutine, so the lists are
    // still there after the send, when they are applied locally.
    const auto& category_ids = call.args.text_list("kategoriIds");
    const auto& channel_ids = call.args.text_list("kanalIds");
    const auto& channel_categories = call.args.text_list("kanalKategorileri");
    if (channel_ids.size() != channel_categories.size()) {
        co_return base::err(server::local_error(kLayoutListsUneven));
    }
    CommandContext context;
    // Without a base URL or a selected server the command ends at once, since a reload would need
    // both as well. Failures from the token onward are stored in `written` and do lead to the
    // reload.
    auto base_url = shell::require_base_url(*services.state);
    if (!base_url) co_return base::err(std::move(base_url).error());
    context.base_url = std::move(*base_url);
    auto server_id = shell::require_server_id(*services.state);
    if (!server_id) co_return base::err(std::move(server_id).error());
    context.server_id = std::move(*server_id);

    // A placeholder, because a result must hold something; each branch below overwrites it.
    ApiResult written = base::err(server::local_error(""));
    if (auto token = shell::require_token(*services.state); !token) {
        written = base::err(std::move(token).error());
    } else {
        context.token = std::move(*token);
        auto url = selected_server_url(context, "/layout");
        if (!url) {
            written = base::err(std::move(url).error());
        } else {
            ApiRequest put{Method::Put, std::move(*url),
                           layout_write_body(category_ids, channel_ids, channel_categories),
                           std::string(kLayoutLabel)};
            written = co_await send_command_request(services, context, std::move(put));
        }
    }
    if (!written) {
        // Whatever the server holds now is shown again; the failure is what the user learns.
        (void)co_await reload_layout(services);
        co_return base::err(std::move(written).error());
    }
    // Uses the server id copied before the send, so the layout is labelled with the server it was
    // written to even if the selection changed while the request was in flight. The category names
    // are looked up under the lock at this moment.
    apply_change(*services.state, [&](AppState& s) {
        shell::apply_layout(
            s, local_layout(s, context.server_id, category_ids, channel_ids, channel_categories));
    });
    co_return shell::CommandResult();
}

asio::awaitable<void> yerlesim_yaz(CommandCall call, Services services) {
    const auto outcome = co_await write_layout(*services, call);
    call.resolver->resolve_bytes(envelope_answer(*services, outcome, reply::yerlesim_yaz));
}

}  // namespace

// The trimmed text is both measured and returned, so callers send the result and not their input.
// "  Oyun  " gives "Oyun" with length 4; a name of white space alone has length 0 and is refused.
base::Result<std::string, std::string> check_category_name(std::string_view name) {
    std::string trimmed = base::trim_white_space(name);
    const auto length = base::scalar_length(trimmed);
    if (length < 1 || length > kMaxCategoryName) {
        return base::err(std::string(kCategoryNameLength));
    }
    return trimmed;
}

// Only the server id is checked here; the tail is appended as it stands, so a caller must pass its
// own ids through path_segment first, as category_url does. Server 42 with tail "/categories/7"
// ends in "/api/v1/servers/42/categories/7".
base::Result<std::string, RestError> selected_server_url(const CommandContext& context,
                                                         std::string_view tail) {
    auto server_id = server::path_segment(context.server_id);
    if (!server_id) return base::err(std::move(server_id).error());
    return fmt::format("{}/api/v1/servers/{}{}", context.base_url, *server_id, tail);
}

void register_layout_commands(shell::Dispatcher& dispatcher, CommandServices services) {
    auto shared = std::make_shared<const CommandServices>(std::move(services));
    // The lambda is a plain function that hands its shared pointer to the coroutine as a
    // parameter. The coroutine's frame then holds its own reference, so the services stay alive
    // for as long as a command is running.
    dispatcher.on_task("kategori_ac",
                       [shared](CommandCall call) { return kategori_ac(std::move(call), shared); });
    dispatcher.on_task("kategori_adi", [shared](CommandCall call) {
        return kategori_adi(std::move(call), shared);
    });
    dispatcher.on_task("kategori_sil", [shared](CommandCall call) {
        return kategori_sil(std::move(call), shared);
    });
    dispatcher.on_task("yerlesim_yaz", [shared](CommandCall call) {
        return yerlesim_yaz(std::move(call), shared);
    });
}

}  // namespace pelmaris::commands
