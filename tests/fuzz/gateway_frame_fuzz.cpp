// The gateway frame reader on text from the chat server: what it reads, written as a frame the
// client sends, reads back with the same operation and data.
#include "core/gateway/frame.h"
#include "tests/fuzz/fuzz_check.h"

using namespace pelmaris;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto frame = gateway::read_gateway_frame(fuzz::as_text(data, size));
    if (!frame) return 0;
    const auto again = gateway::read_gateway_frame(gateway::gateway_frame_text(frame->op, frame->d));
    fuzz::check(again.ok(), "a written frame reads back");
    fuzz::check(again->op == frame->op && again->d == frame->d, "a frame keeps op and data");
    return 0;
}
