/*
 * Keeps the one process-wide copy of the HTTP limits behind a mutex; a reader gets its own copy,
 * so a later change reaches only code that asks again.
 */
#include "core/server/http_settings.h"

#include <mutex>

namespace pelmaris::server {

namespace {

struct SettingsStore {
    std::mutex mutex;
    HttpClientSettings settings;
};

SettingsStore& settings_store() {
    // Built on first use, so callers need no set-up order.
    static SettingsStore store;
    return store;
}

}  // namespace

HttpClientSettings http_client_settings() {
    auto& store = settings_store();
    std::lock_guard lock(store.mutex);
    return store.settings;
}

void set_http_client_settings(HttpClientSettings settings) {
    auto& store = settings_store();
    std::lock_guard lock(store.mutex);
    store.settings = std::move(settings);
}

}  // namespace pelmaris::server
