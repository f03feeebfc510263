#pragma once
// The web engine's renderers run in a sandbox that Chromium refuses to set up for root. Started
// as root without the sandbox turned off, its helper process dies with an error that names
// neither the program nor the remedy, so the program stops first and says what to do.

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

namespace pelmaris::qt {

// What the web engine reads to run without its sandbox: QTWEBENGINE_DISABLE_SANDBOX set (to any
// value, as the engine tests it), or --no-sandbox among its Chromium flags
// (QTWEBENGINE_CHROMIUM_FLAGS). `disable_sandbox` is none when the variable is not set.
bool web_engine_sandbox_off(const std::optional<QString>& disable_sandbox,
                            const QString& chromium_flags);

// The line to stop with when a root process would start the engine with its sandbox; none when
// the program may go on.
std::optional<std::string> root_without_sandbox_refusal(bool running_as_root,
                                                        const std::optional<QString>& disable_sandbox,
                                                        const QString& chromium_flags);

// The same for this process and its environment.
std::optional<std::string> root_without_sandbox_refusal();

}  // namespace pelmaris::qt
