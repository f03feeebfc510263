/*
 * Scans UTF-8 text once for direction controls and, when it holds one, wraps the text so that they
 * act only inside it. The scan gathers a stack of unclosed openers and a count of isolate closers
 * without a partner; these decide how many controls go before and after the value.
 */
#include "core/base/isolate.h"

#include <algorithm>
#include <vector>

namespace pelmaris::base {

namespace {

enum class Control { None, Embedding, PopEmbedding, Isolate, PopIsolate, Mark };

constexpr std::string_view kFirstStrongIsolate = "\u2068";
constexpr std::string_view kPopIsolate = "\u2069";
constexpr std::string_view kPopEmbedding = "\u202C";

// The direction control starting at `at`, with its length in bytes (1 when none starts there).
std::pair<Control, std::size_t> control_at(std::string_view text, std::size_t at) {
    // Past the end this reads 0, which matches no control, so a sequence cut short counts as none.
    const auto byte = [&](std::size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
    };
    if (byte(0) == 0xD8 && byte(1) == 0x9C) return {Control::Mark, 2};  // U+061C
    if (byte(0) != 0xE2) return {Control::None, 1};
    const unsigned second = byte(1);
    const unsigned third = byte(2);
    if (second == 0x80) {
        if (third == 0x8E || third == 0x8F) return {Control::Mark, 3};  // U+200E, U+200F
        // Tested before the range below, which also contains 0xAC.
        if (third == 0xAC) return {Control::PopEmbedding, 3};           // U+202C
        if (third >= 0xAA && third <= 0xAE) return {Control::Embedding, 3};
    }
    if (second == 0x81) {
        if (third >= 0xA6 && third <= 0xA8) return {Control::Isolate, 3};  // U+2066..U+2068
        if (third == 0xA9) return {Control::PopIsolate, 3};
    }
    return {Control::None, 1};
}

}  // namespace

std::string isolated(std::string_view value) {
    // What the value leaves open, innermost last, and the closers it has with nothing to close.
    std::vector<Control> open;
    std::size_t stray_closers = 0;
    bool has_control = false;
    for (std::size_t at = 0; at < value.size();) {
        const auto [control, length] = control_at(value, at);
        at += length;
        if (control == Control::None) continue;
        has_control = true;
        switch (control) {
            case Control::Embedding:
            case Control::Isolate:
                open.push_back(control);
                break;
            case Control::PopEmbedding:
                // An embedding's closer does not reach past an isolate opened after it, so with an
                // isolate on top it changes nothing.
                if (!open.empty() && open.back() == Control::Embedding) open.pop_back();
                break;
            case Control::PopIsolate: {
                // The innermost open isolate, wherever it stands: with isolate, embedding,
                // embedding open, all three entries go.
                const auto isolate = std::find(open.rbegin(), open.rend(), Control::Isolate);
                if (isolate == open.rend()) {
                    ++stray_closers;
                } else {
                    // An isolate's closer ends the embeddings opened inside it too.
                    open.erase(std::prev(isolate.base()), open.end());
                }
                break;
            }
            default:
                break;
        }
    }
    if (!has_control) return std::string(value);

    std::string out;
    // Every added control takes three bytes: stray_closers + 1 openers, one closer per open entry
    // and the last closer.
    out.reserve(value.size() + (stray_closers + open.size() + 2) * 3);
    // One more than the stray closers: a value with one stray U+2069 gets two openers, its own
    // closer ends the inner one and the last line ends the outer.
    for (std::size_t i = 0; i <= stray_closers; ++i) out += kFirstStrongIsolate;
    out += value;
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        out += *it == Control::Embedding ? kPopEmbedding : kPopIsolate;
    }
    out += kPopIsolate;
    return out;
}

}  // namespace pelmaris::base
