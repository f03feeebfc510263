#pragma once
// X11 repeats a held key as release-and-press pairs with one timestamp. Qt marks a pair as a
// repeat only when the press has already arrived as it handles the release; on a busy machine it
// often has not, and the page would see the key go up and come down again: a toggle acts once
// per repeat. This decides, per key event that Qt did not mark, what goes on to the page: a
// release while the key is still down at the server is a repeat's and is held back, and the
// press that pairs with it goes on as a repeat.

#include <cstdint>
#include <map>

namespace pelmaris::qt {

class KeyRepeatPairs {
  public:
    enum class Release {
        Pass,  // a real release
        Hold,  // a repeat's: not for the page
    };
    enum class Press {
        Pass,              // a new press
        AsRepeat,          // the second half of a held-back pair
        AfterHeldRelease,  // a new press after a release that was held back: that release first
    };

    Release on_release(std::uint32_t keycode, std::uint64_t time, bool still_down);
    Press on_press(std::uint32_t keycode, std::uint64_t time);
    // Keys no longer reach this window (its focus went elsewhere): no pair is open.
    void forget() { held_.clear(); }

  private:
    // The time of the release held back, per key.
    std::map<std::uint32_t, std::uint64_t> held_;
};

}  // namespace pelmaris::qt
