#pragma once
// The desktop program's command line: `--server-url URL` (or `--server-url=URL`) names the chat
// server for this run: https, or plain http for a server on this machine (localhost, 127.0.0.0/8,
// ::1). Read before the window exists, so a bad address stops the program early.

#include <QString>
#include <QStringList>
#include <string>

#include "core/base/result.h"

namespace pelmaris::qt {

struct Options {
    // The chat server's base URL for this run; empty = the build's configured server.
    QString server_url;
};

// `arguments` without the program name. With `allow_unknown`, options other than --server-url
// are skipped (Qt's own options, before the application has taken them out).
base::Result<Options, std::string> parse_options(const QStringList& arguments, bool allow_unknown);

// The base URL the interface gets: the one given on the command line, else the build's.
QString server_base_url(const Options& options);

}  // namespace pelmaris::qt
