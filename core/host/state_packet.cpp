#include "core/host/state_packet.h"

#include <algorithm>
#include <string_view>

#include "core/base/fresh_pages.h"

namespace pelmaris::host {

Bytes splice_runs(std::string_view bytes, const std::vector<KeptRun>& runs, Bytes into) {
    std::size_t size = bytes.size();
    for (const KeptRun& run : runs) {
        if (run.bytes) size += run.bytes->size();
    }
    if (into.capacity() < size) {
        into = Bytes();
        into.reserve(size);
        base::prefault_for_writing(into.data(), size);
    }
    into.clear();
    std::size_t from = 0;
    for (const KeptRun& run : runs) {
        if (!run.bytes) continue;
        // An offset out of order or past the end cannot cut the bytes apart: the run goes where
        // the bytes written so far end.
        const std::size_t at = std::clamp(run.at, from, bytes.size());
        into.append(bytes.substr(from, at - from));
        into.append(*run.bytes);
        from = at;
    }
    into.append(bytes.substr(from));
    return into;
}

Bytes whole_packet(StatePacket packet, Bytes into) {
    if (packet.left_out.empty()) return std::move(packet.bytes);
    return splice_runs(packet.bytes, packet.left_out, std::move(into));
}

}  // namespace pelmaris::host
