#!/usr/bin/env bash
# Starts the desktop program once it is built.
set -euo pipefail
build="${1:-build}"
if [[ -x "$build/bin/pelmaris" ]]; then
  exec "$build/bin/pelmaris"
fi
echo "The desktop program is not built yet: this build has the core libraries, the test chat"
echo "server ($build/bin/pelmaris-testserver) and the tests. 'make run' will start the Qt window"
echo "once the desktop host lands."
