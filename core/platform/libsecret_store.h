#pragma once
// The desktop secret store (Secret Service over the D-Bus session bus) through libsecret.
//
// libsecret's calls can block for a long time: when no session bus runs GLib may even try to
// start one, and a service that does not answer stalls a call until D-Bus gives up. So the store
// refuses at once when no session bus is configured, and every call has a time limit after which
// it is cancelled and reported as a failure.

#include <chrono>

#include "core/platform/secret_store.h"

namespace pelmaris::platform {

// The schema name under which the key is kept.
inline constexpr const char* kSecretSchemaName = "dev.pelmaris.core";

class LibsecretSecretStore final : public SecretStore {
  public:
    explicit LibsecretSecretStore(std::chrono::milliseconds time_limit = std::chrono::seconds(10))
        : time_limit_(time_limit) {}

    base::Result<std::optional<SecretKey>, std::string> get_key() override;
    base::Result<void, std::string> put_key(const SecretKey& key) override;

    // Removes the stored key; for tests.
    base::Result<void, std::string> clear_key();

  private:
    std::chrono::milliseconds time_limit_;
};

// True when a session bus address is known ($DBUS_SESSION_BUS_ADDRESS, or the socket
// $XDG_RUNTIME_DIR/bus).
bool session_bus_configured();

}  // namespace pelmaris::platform
