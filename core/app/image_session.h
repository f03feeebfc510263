#pragma once
// The image scheme's view of the core: its cache directory and the session it downloads with.
// One place, so every host serves images the same way.

#include <memory>

#include "core/server/image_scheme.h"

namespace pelmaris::app {

class CoreApp;

// Call after CoreApp::setup (the data directory is known then).
std::shared_ptr<const server::ImageSchemeContext> make_image_scheme_context(CoreApp& app);

}  // namespace pelmaris::app
