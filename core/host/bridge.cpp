#include "core/host/bridge.h"

namespace pelmaris::host {

Resolver::Resolver(std::function<void(Answer)> deliver) : deliver_(std::move(deliver)) {}

Resolver::~Resolver() {
    // Every call gets an answer, even when the code that owned it failed to give one.
    answer(Rejection{"komut yanitlanamadi"});
}

bool Resolver::resolve_bytes(Bytes bytes) {
    return answer(RawReply{std::move(bytes)});
}

bool Resolver::resolve_json(boost::json::value value) {
    return answer(JsonReply{std::move(value)});
}

bool Resolver::reject(std::string text) {
    return answer(Rejection{std::move(text)});
}

bool Resolver::answer(Answer answer) {
    if (answered_.exchange(true)) return false;
    if (deliver_) deliver_(std::move(answer));
    return true;
}

}  // namespace pelmaris::host
