#pragma once
// A desktop key store that is not there, as on a desktop without one: every ask is refused.

#include <optional>
#include <string>

#include "core/platform/secret_store.h"

namespace pelmaris::testing {

class AwayKeyStore final : public platform::SecretStore {
  public:
    base::Result<std::optional<platform::SecretKey>, std::string> get_key() override {
        return base::err(std::string("gizli depo yok"));
    }
    base::Result<void, std::string> put_key(const platform::SecretKey&) override {
        return base::err(std::string("gizli depo yok"));
    }
};

}  // namespace pelmaris::testing
