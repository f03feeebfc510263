/*
 * Keeps the window's focus flag in step with hiding and minimising, telling the callback once per
 * change, and replaces the texts of known tray items.
 */
#include "host/web/web_desktop.h"

namespace pelmaris::webhost {

void WebWindow::focus() {
    // Only a window on screen can take the focus.
    if (!visible_ || minimized_ || focused_) return;
    // Set before the callback runs, so a nested call to focus returns early.
    focused_ = true;
    if (focus_changed_) focus_changed_(true);
}

void WebWindow::hide() {
    visible_ = false;
    lose_focus();
}

void WebWindow::minimize() {
    minimized_ = true;
    lose_focus();
}

void WebWindow::lose_focus() {
    if (!focused_) return;
    focused_ = false;
    if (focus_changed_) focus_changed_(false);
}

base::Result<void, std::string> WebTray::set_item_text(std::string_view id, std::string_view text) {
    const auto found = texts_.find(id);
    if (found == texts_.end()) return base::err(std::string("menu ogesi yok: ") + std::string(id));
    found->second = std::string(text);
    return {};
}

}  // namespace pelmaris::webhost
