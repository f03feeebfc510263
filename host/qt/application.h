#pragma once
// The desktop program's entry: builds the window, the bridge and the tray around the core and
// runs Qt's event loop. This header stays free of Qt so app/ needs none.

namespace pelmaris::qt {

// Returns the process exit code.
int run_app(int argc, char** argv);

}  // namespace pelmaris::qt
