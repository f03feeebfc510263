// The envelope and Message decoders on bytes from the page: a decoded record encodes again to
// bytes that decode to the same record.
#include "core/shell/core_packet.h"
#include "tests/fuzz/fuzz_check.h"

using namespace pelmaris;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = fuzz::as_text(data, size);
    if (auto packet = shell::decode_core_packet(bytes)) {
        const auto again = shell::decode_core_packet(
            shell::encode_core_packet(packet->type, packet->payload, packet->timestamp));
        fuzz::check(again && *again == *packet, "a decoded packet encodes to itself");
        // The payload of a MESSAGE packet is what the page sends as a Message.
        (void)shell::decode_message(packet->payload);
    }
    if (auto message = shell::decode_message(bytes)) {
        const auto again = shell::decode_message(shell::encode_message(*message));
        fuzz::check(again && *again == *message, "a decoded message encodes to itself");
    }
    return 0;
}
