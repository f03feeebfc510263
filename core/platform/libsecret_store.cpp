/*
 * Keeps one key in the desktop secret store as base64 text under a fixed schema and attribute.
 * Each store method first checks that a session bus is configured, then gives run_bounded a start
 * step and a finish step. run_bounded iterates a private GLib context until the callback has
 * recorded a result or time runs out, and only a result that came in time reaches the finish step.
 * The calling thread is blocked meanwhile, for about the time limit plus the grace period at
 * worst.
 */
#include "core/platform/libsecret_store.h"

#include <fmt/format.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/platform/sodium_init.h"

namespace pelmaris::platform {

namespace {

// Lookup, store and clear pass this same pair, so changing either text would leave an already
// stored key unfound.
constexpr const char* kPurposeAttribute = "purpose";
constexpr const char* kPurposeValue = "token-key";
constexpr const char* kItemLabel = "Pelmaris oturum anahtari";
// Time a cancelled call gets to wind down before it is abandoned.
constexpr guint kCancelGraceMs = 1000;

// Static because callers receive its address; the null name ends the attribute list. With
// SECRET_SCHEMA_NONE the schema name takes part in matching too.
const SecretSchema* token_key_schema() {
    static const SecretSchema schema = {
        kSecretSchemaName,
        SECRET_SCHEMA_NONE,
        {{kPurposeAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return &schema;
}

struct Pending {
    GAsyncResult* result = nullptr;
};

void on_ready(GObject*, GAsyncResult* result, gpointer data) {
    // GLib lends the result only for the length of the callback, so a reference is taken here and
    // dropped at the end of run_bounded.
    static_cast<Pending*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean on_expired(gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
}

// Iterates the context until the call has finished or `limit_ms` has passed.
void iterate_until(GMainContext* context, const Pending& pending, guint limit_ms) {
    bool expired = false;
    // The iteration below blocks until some source is ready; without this timer a silent service
    // would hold the loop forever.
    GSource* timer = g_timeout_source_new(limit_ms);
    g_source_set_callback(timer, on_expired, &expired, nullptr);
    g_source_attach(timer, context);
    while (!pending.result && !expired) g_main_context_iteration(context, TRUE);
    // The source holds the address of `expired`, so it must be gone before this function returns,
    // whether or not it has fired.
    g_source_destroy(timer);
    g_source_unref(timer);
}

// Runs one asynchronous libsecret call on a private main context, so it neither needs nor
// disturbs anybody's main loop, and bounds it in time. The finish function turns the completed
// call into the result; a call out of time is cancelled and reported as such.
template <class T, class Start, class Finish>
base::Result<T, std::string> run_bounded(std::chrono::milliseconds limit, Start start,
                                         Finish finish) {
    GMainContext* context = g_main_context_new();
    // GLib delivers a callback to the context that was the thread's default when the call began,
    // so this push must come before start.
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    // Should a cancelled call never finish, its callback could still be queued on the context;
    // nobody iterates the context after this function, but the record is left alive regardless.
    auto pending = std::make_unique<Pending>();

    start(cancellable, &on_ready, pending.get());
    iterate_until(context, *pending, static_cast<guint>(limit.count()));
    // Decided before the grace period: a call that finishes while winding down is still reported
    // as out of time.
    const bool timed_out = pending->result == nullptr;
    if (timed_out) {
        g_cancellable_cancel(cancellable);
        iterate_until(context, *pending, kCancelGraceMs);
    }

    std::optional<base::Result<T, std::string>> outcome;
    if (timed_out) {
        outcome.emplace(base::err(std::string("gizli depo zamaninda yanit vermedi")));
    } else {
        outcome.emplace(finish(pending->result));
    }
    if (pending->result) {
        g_object_unref(pending->result);
    } else {
        pending.release();
    }
    g_main_context_pop_thread_default(context);
    g_object_unref(cancellable);
    g_main_context_unref(context);
    return std::move(*outcome);
}

// Takes ownership of the error: its text is copied before it is freed, and null gives a generic
// text.
std::string take_message(GError* error) {
    std::string text = error && error->message ? error->message : "bilinmeyen hata";
    if (error) g_error_free(error);
    return text;
}

base::Result<void, std::string> require_session_bus() {
    if (session_bus_configured()) return {};
    return base::err(std::string("gizli depo yok: oturum veri yolu calismiyor"));
}

}  // namespace

// Looks for an address without connecting, so true does not promise that a bus answers. With no
// address set and XDG_RUNTIME_DIR=/run/user/1000, the result is true only if /run/user/1000/bus is
// a socket.
bool session_bus_configured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

base::Result<std::optional<SecretKey>, std::string> LibsecretSecretStore::get_key() {
    if (auto bus = require_session_bus(); !bus) return base::err(std::move(bus).error());
    using Found = std::optional<SecretKey>;
    return run_bounded<Found>(
        time_limit_,
        [](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer data) {
            secret_password_lookup(token_key_schema(), cancellable, ready, data, kPurposeAttribute,
                                   kPurposeValue, nullptr);
        },
        [](GAsyncResult* result) -> base::Result<Found, std::string> {
            GError* error = nullptr;
            gchar* text = secret_password_lookup_finish(result, &error);
            if (error) {
                return base::err(fmt::format("gizli depo okunamadi: {}", take_message(error)));
            }
            // Null without an error means that no item matched: an empty success.
            if (!text) return Found();
            SecretKey key{};
            // Without an end pointer the decoder rejects text that is not base64 to its end, and
            // it also fails when the bytes overflow the key. A shorter key decodes without
            // complaint, hence the length check.
            std::size_t length = 0;
            const int decoded =
                sodium_base642bin(key.data(), key.size(), text, std::strlen(text), nullptr, &length,
                                  nullptr, sodium_base64_VARIANT_ORIGINAL);
            secret_password_free(text);
            if (decoded != 0 || length != key.size()) {
                return base::err(std::string("gizli depodaki anahtar bozuk"));
            }
            return Found(key);
        });
}

base::Result<void, std::string> LibsecretSecretStore::put_key(const SecretKey& key) {
    if (auto bus = require_session_bus(); !bus) return bus;
    require_sodium();
    // Padded base64 makes 44 characters of 32 bytes, and the macro also counts the closing zero,
    // so the string is 45 long.
    std::string text(sodium_base64_ENCODED_LEN(kSecretKeySize, sodium_base64_VARIANT_ORIGINAL),
                     '\0');
    sodium_bin2base64(text.data(), text.size(), key.data(), key.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    auto outcome = run_bounded<std::monostate>(
        time_limit_,
        [&](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer data) {
            secret_password_store(token_key_schema(), SECRET_COLLECTION_DEFAULT, kItemLabel,
                                  text.c_str(), cancellable, ready, data, kPurposeAttribute,
                                  kPurposeValue, nullptr);
        },
        [](GAsyncResult* result) -> base::Result<std::monostate, std::string> {
            GError* error = nullptr;
            if (!secret_password_store_finish(result, &error)) {
                return base::err(fmt::format("gizli depo yazilamadi: {}", take_message(error)));
            }
            return std::monostate{};
        });
    // Wiped before the outcome is examined, so the encoded key is cleared after a failure as well.
    sodium_memzero(text.data(), text.size());
    if (!outcome) return base::err(std::move(outcome).error());
    return {};
}

base::Result<void, std::string> LibsecretSecretStore::clear_key() {
    if (auto bus = require_session_bus(); !bus) return bus;
    auto outcome = run_bounded<std::monostate>(
        time_limit_,
        [](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer data) {
            secret_password_clear(token_key_schema(), cancellable, ready, data, kPurposeAttribute,
                                  kPurposeValue, nullptr);
        },
        [](GAsyncResult* result) -> base::Result<std::monostate, std::string> {
            GError* error = nullptr;
            // The return value is false when nothing was removed, so only the error is checked and
            // clearing an absent key succeeds.
            secret_password_clear_finish(result, &error);
            if (error) {
                return base::err(fmt::format("gizli depo silinemedi: {}", take_message(error)));
            }
            return std::monostate{};
        });
    if (!outcome) return base::err(std::move(outcome).error());
    return {};
}

}  // namespace pelmaris::platform
