#include "host/qt/key_repeat_pairs.h"

namespace pelmaris::qt {

KeyRepeatPairs::Release KeyRepeatPairs::on_release(std::uint32_t keycode, std::uint64_t time,
                                                   bool still_down) {
    if (!still_down) {
        held_.erase(keycode);
        return Release::Pass;
    }
    held_[keycode] = time;
    return Release::Hold;
}

KeyRepeatPairs::Press KeyRepeatPairs::on_press(std::uint32_t keycode, std::uint64_t time) {
    const auto held = held_.find(keycode);
    if (held == held_.end()) return Press::Pass;
    const bool paired = held->second == time;
    held_.erase(held);
    // The server stamps a repeat's release and press alike; another time is a press of its own
    // that came after a quick real release.
    return paired ? Press::AsRepeat : Press::AfterHeldRelease;
}

}  // namespace pelmaris::qt
