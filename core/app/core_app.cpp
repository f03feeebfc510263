#include "core/app/core_app.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <thread>

#include "core/app/message_cache_work.h"
#include "core/base/log.h"
#include "core/base/memory_release.h"
#include "core/base/runtime.h"
#include "core/base/timeout.h"
#include "core/commands/channels.h"
#include "core/commands/command_frame.h"
#include "core/commands/discord.h"
#include "core/commands/history.h"
#include "core/commands/layout.h"
#include "core/commands/messages.h"
#include "core/commands/moderation.h"
#include "core/commands/mutes.h"
#include "core/commands/navigation.h"
#include "core/commands/own_profile.h"
#include "core/commands/profile.h"
#include "core/commands/read_ack_sender.h"
#include "core/commands/read_marks.h"
#include "core/commands/roles.h"
#include "core/commands/server_settings.h"
#include "core/commands/servers.h"
#include "core/commands/session_commands.h"
#include "core/commands/social.h"
#include "core/gateway/access_refresh.h"
#include "core/gateway/session.h"
#include "core/platform/data_directory.h"
#include "core/selftest/selftest_commands.h"
#include "core/server/store.h"
#include "core/server/store_opening.h"
#include "core/shell/desktop_commands.h"
#include "core/shell/dispatcher.h"
#include "core/shell/shell_commands.h"
#include "core/shell/window_events.h"
#include "core/voice/voice_commands.h"
#include "core/voice/voice_state.h"

namespace pelmaris::app {

namespace asio = boost::asio;
using shell::AppState;
using shell::DesktopShell;
using shell::Dispatcher;
using shell::push_state_mirror;
using shell::run_state_push_loop;

namespace {

// Leaving the voice room on the way out of the program; its failure changes nothing there.
asio::awaitable<void> leave_voice_room(shell::SharedAppState& state, gateway::SharedGatewayState gw,
                                       std::string room_id) {
    (void)co_await voice::send_voice_state(std::move(room_id), voice::VoiceFlags{}, true, state,
                                           *gw);
}

// The lists of a server that a removal selected, loaded as selecting it loads them, then shown.
asio::awaitable<void> load_lists_of_next_server(commands::CommandServices services,
                                                std::string server_id) {
    co_await commands::load_server_lists(services, std::move(server_id));
    (void)push_state_mirror(*services.sink, *services.state);
}

// Asks the desktop key store (else the key file) for the token keys on a thread of its own and
// hands them to the store. The key store may take long: it may have to ask the user to make a
// keyring, or not answer until its time limit. Nothing waits for it but the saved sessions' own
// operations, so the window and the login screen show at once, and a saved login is restored
// when the answer comes. The thread holds its own copy of the store.
void ask_for_token_keys(const server::store::Store& store, std::filesystem::path data_directory,
                        std::shared_ptr<platform::SecretStore> desktop) {
    std::thread([store, directory = std::move(data_directory), desktop = std::move(desktop)] {
        platform::KeyFileSecretStore file(directory / platform::kKeyFileName);
        auto keys = desktop ? platform::obtain_token_keys(*desktop, file)
                            : platform::obtain_token_keys(directory);
        if (!keys) base::log_linef("[core] oturum anahtari alinamadi: {}", keys.error());
        store.provide_token_keys(std::move(keys));
    }).detach();
}

}  // namespace

CoreApp::CoreApp(host::Host& host, CoreAppOptions options)
    : host_(host),
      options_(std::move(options)),
      runtime_(std::make_unique<base::Runtime>(options_.worker_threads)),
      gateway_(std::make_shared<gateway::GatewayState>()) {
    // A token refresh inside any command can end the session, or keep a login it cannot save:
    // the page shows it before that command answers.
    gateway_->push_state = [this] { (void)push_state_mirror(sink_, state_); };
    dispatcher_ = std::make_unique<Dispatcher>(host_, runtime_->executor());
    desktop_ = std::make_unique<DesktopShell>(state_, sink_, host_, runtime_->executor());
    register_commands();
}

CoreApp::~CoreApp() {
    shutdown();
}

void CoreApp::shutdown() {
    if (runtime_) runtime_->stop();
}

void CoreApp::register_commands() {
    // Hooks and commands read store_ when they run: it is opened by setup(), which the hosts run
    // before the interface can send anything.
    auto mark_active_channel_read = [](AppState& s) { commands::mark_active_channel_read(s); };

    // The managed states of every command that follows the command frame.
    const commands::CommandServices frame_services{&state_, &sink_, gateway_,
                                                   [this]() -> std::optional<server::store::Store> {
                                                       if (!store_) return std::nullopt;
                                                       return *store_;
                                                   },
                                                   [this] { desktop_->deliver_pending(); }};

    gateway::SessionHooks session_hooks;
    session_hooks.apply_my_profile = [](AppState& s, const server::UserProfile& profile) {
        commands::apply_my_profile(s, profile);
    };
    session_hooks.mark_active_channel_read = mark_active_channel_read;
    session_hooks.deliver_pending = [this] { desktop_->deliver_pending(); };
    session_hooks.start_cache_work = [this](gateway::EventEffects effects) {
        if (cache_work_) cache_work_->start(std::move(effects));
    };
    session_hooks.my_voice_flags = [](const AppState& s, const std::string& room_id) {
        return voice::my_voice_flags(s, room_id);
    };
    session_hooks.send_voice_state = [this](std::string room_id, gateway::VoiceFlags flags,
                                            bool left) {
        return voice::send_voice_state(std::move(room_id), flags, left, state_, *gateway_);
    };
    session_hooks.sleep = [](std::chrono::milliseconds delay) { return base::sleep_for(delay); };
    session_hooks.load_server_lists = [this, frame_services](std::string server_id) {
        // The server a removal selected opens on a channel whose history loads now.
        history_wake_->notify();
        // Requests time their steps with awaitable operators, which need a strand.
        asio::co_spawn(asio::make_strand(runtime_->executor()),
                       load_lists_of_next_server(frame_services, std::move(server_id)),
                       asio::detached);
    };

    shell::DesktopHooks& desktop_hooks = desktop_->hooks();
    desktop_hooks.mark_active_channel_read = mark_active_channel_read;
    read_acks_ = commands::ReadAckSender::create(
        runtime_->executor(), [this]() -> std::optional<commands::ReadAckContext> {
            if (!store_) return std::nullopt;
            return commands::ReadAckContext{&state_, gateway_, *store_};
        });
    desktop_hooks.start_read_acks = [this](std::vector<shell::PendingAck> acks) {
        if (!store_) return;
        read_acks_->queue(std::move(acks));
    };
    desktop_hooks.leave_voice_room = [this](std::string room_id) {
        return leave_voice_room(state_, gateway_, std::move(room_id));
    };

    commands::SessionServices session;
    session.state = &state_;
    session.sink = &sink_;
    session.gateway = gateway_;
    session.session_handles =
        [this, hooks = std::move(session_hooks)]() -> std::optional<gateway::SessionHandles> {
        if (!store_) return std::nullopt;
        return gateway::SessionHandles{&state_, &sink_, *store_, gateway_, runtime_->executor(),
                                       hooks};
    };

    shell::register_shell_commands(*dispatcher_, state_, sink_);
    shell::register_desktop_commands(*dispatcher_, state_, *desktop_);
    commands::register_session_commands(*dispatcher_, std::move(session));

    commands::CommunityServices community{{&state_, &sink_, gateway_,
                                           [this]() -> std::optional<server::store::Store> {
                                               if (!store_) return std::nullopt;
                                               return *store_;
                                           },
                                           [this] { desktop_->deliver_pending(); }},
                                          [this](std::string channel_id) {
                                              return voice::send_voice_state(
                                                  std::move(channel_id), voice::VoiceFlags{}, false,
                                                  state_, *gateway_);
                                          }};
    community.wake_history_loader = [wake = history_wake_] { wake->notify(); };
    commands::register_navigation_commands(*dispatcher_, community);
    commands::register_server_commands(*dispatcher_, std::move(community));

    commands::register_message_commands(*dispatcher_, frame_services);
    commands::register_read_mark_commands(*dispatcher_, frame_services);
    commands::register_mute_commands(*dispatcher_, frame_services);
    commands::register_moderation_commands(*dispatcher_, frame_services);
    commands::register_role_commands(*dispatcher_, frame_services);
    commands::register_channel_commands(*dispatcher_, frame_services);
    commands::register_social_commands(*dispatcher_, frame_services);
    commands::register_profile_commands(*dispatcher_, frame_services);
    voice::register_voice_commands(*dispatcher_, {&state_, &sink_, gateway_, frame_services.store});
    selftest::register_selftest_commands(*dispatcher_, runtime_->executor());
    commands::register_layout_commands(*dispatcher_, frame_services);
    commands::register_server_settings_commands(*dispatcher_, frame_services);
    commands::register_discord_commands(*dispatcher_, frame_services, *desktop_);
}

base::Result<void, SetupFailure> CoreApp::setup() {
    if (options_.data_directory) {
        data_directory_ = *options_.data_directory;
    } else {
        auto resolved = platform::data_directory();
        if (!resolved) {
            return base::err(
                SetupFailure{fmt::format("veri dizini bulunamadi: {}", resolved.error()), {}, {}});
        }
        data_directory_ = std::move(resolved).value();
    }
    const auto unwritable = [this](std::string reason) {
        return SetupFailure{
            fmt::format("veri dizini acilamadi: {}: {}", data_directory_.string(), reason),
            data_directory_, reason};
    };
    if (auto created = platform::create_private_directories(data_directory_); !created) {
        return base::err(unwritable(std::move(created).error()));
    }
    // An older build may have left the directory open to others; it holds the session keys.
    std::error_code narrowed;
    std::filesystem::permissions(data_directory_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, narrowed);
    if (narrowed) return base::err(unwritable(narrowed.message()));

    if (!store_) {
        auto opened = server::store::open_or_set_aside(
            data_directory_ / server::store::kDatabaseFileName, std::chrono::system_clock::now());
        if (!opened) {
            auto& failure = opened.error();
            return base::err(SetupFailure{fmt::format("veri dizinine yazilamiyor: {}: {}",
                                                      failure.folder.string(), failure.reason),
                                          failure.folder, failure.reason});
        }
        if (opened->set_aside) {
            (void)state_.write([](AppState& s) { s.store_set_aside = true; });
        }
        store_ = std::make_unique<server::store::Store>(std::move(opened->store));
        if (options_.token_key) {
            store_->provide_token_keys(
                platform::TokenKeys{.sealing = *options_.token_key, .others = {}});
        } else {
            ask_for_token_keys(*store_, data_directory_, options_.desktop_key_store);
        }
        cache_work_ =
            std::make_unique<MessageCacheWork>(*store_, state_, sink_, runtime_->executor());
    }

    // The background tasks live as long as the runtime; none is awaited or restarted.
    asio::co_spawn(
        runtime_->executor(),
        [this]() -> asio::awaitable<void> {
            auto counts = co_await server::store::read_store_counts(*store_);
            if (!counts) co_return;
            auto applied = state_.write([&](AppState& s) {
                s.persisted_messages = counts->persisted_messages;
                s.has_saved_session = counts->has_saved_session;
                // Nothing saved: no automatic login will run, so the login screen shows at once.
                if (!counts->has_saved_session) s.auto_login.clear();
            });
            if (applied) (void)push_state_mirror(sink_, state_);
        },
        asio::detached);
    // When the keys cannot be had, the page names the key file; a login made before they came
    // that they could not save is not remembered, and the page says so.
    asio::co_spawn(
        runtime_->executor(),
        [this]() -> asio::awaitable<void> {
            auto failure = co_await store_->token_keys_failure();
            auto applied = state_.write([&](AppState& s) {
                if (failure) s.token_keys_problem = std::move(*failure);
                if (s.authenticated && store_->holds_unsaved_session(s.base_url)) {
                    gateway::warn_login_not_saved(s);
                }
            });
            if (applied) (void)push_state_mirror(sink_, state_);
        },
        asio::detached);
    asio::co_spawn(runtime_->executor(),
                   run_state_push_loop(sink_, state_, options_.state_push_interval),
                   asio::detached);
    // Bursts (a large account's login, many events at once) must not leave the process at its
    // burst size: what they freed goes back to the system once it adds up.
    asio::co_spawn(runtime_->executor(), base::run_memory_release_loop(), asio::detached);
    if (options_.load_history) {
        asio::co_spawn(asio::make_strand(runtime_->executor()),
                       commands::load_history_task({&state_, &sink_, gateway_, *store_,
                                                    options_.history_poll_pause, history_wake_}),
                       asio::detached);
    }
    return {};
}

bool CoreApp::dispatch_command(host::Call call) {
    return dispatcher_->dispatch_command(std::move(call));
}

}  // namespace pelmaris::app
