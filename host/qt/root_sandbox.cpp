/*
 * Decides whether a start as root has to end with a message. The overload without arguments reads
 * the process's user id and environment and passes them to the one with arguments, whose result
 * depends on nothing else.
 */
#include "host/qt/root_sandbox.h"

#include <unistd.h>

namespace pelmaris::qt {

bool web_engine_sandbox_off(const std::optional<QString>& disable_sandbox,
                            const QString& chromium_flags) {
    // Flags are compared as whole words, so "--no-sandbox-x" does not count; a variable set to an
    // empty string does.
    return disable_sandbox.has_value() ||
           chromium_flags.split(QLatin1Char(' '), Qt::SkipEmptyParts)
               .contains(QStringLiteral("--no-sandbox"));
}

std::optional<std::string> root_without_sandbox_refusal(bool running_as_root,
                                                        const std::optional<QString>& disable_sandbox,
                                                        const QString& chromium_flags) {
    if (!running_as_root || web_engine_sandbox_off(disable_sandbox, chromium_flags))
        return std::nullopt;
    return std::string(
        "[core] root olarak baslatildi: web motoru root altinda korumali alanla (sandbox) "
        "calismaz; normal bir kullaniciyla baslatin ya da korumali alani bilerek kapatmak icin "
        "QTWEBENGINE_DISABLE_SANDBOX=1 ile baslatin");
}

std::optional<std::string> root_without_sandbox_refusal() {
    const char* variable = "QTWEBENGINE_DISABLE_SANDBOX";
    std::optional<QString> disable_sandbox;
    if (qEnvironmentVariableIsSet(variable)) disable_sandbox = qEnvironmentVariable(variable);
    // The effective user id counts, so a setuid-root start is treated as root too.
    return root_without_sandbox_refusal(geteuid() == 0, disable_sandbox,
                                        qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS"));
}

}  // namespace pelmaris::qt
