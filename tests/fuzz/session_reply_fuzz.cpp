// The token reply reader on bodies from the chat server.
#include "core/server/records_session.h"
#include "tests/fuzz/fuzz_check.h"

using namespace pelmaris;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto reply = server::read_session_response(fuzz::as_text(data, size));
    if (!reply) fuzz::check(!reply.error().empty(), "a refused reply says why");
    return 0;
}
