/*
 * Keeps an ordered list of rules, each pairing a route with a fault, and decides which one acts on
 * a request. A test adds rules with script; the server calls take for a request and carries out
 * the fault it gets back. For a hold it then calls begin_hold, asks hold_released until that is
 * true, and calls end_hold. Tests and server may be on different threads, so rules, released ids
 * and the held count share one mutex.
 */
#include "tests/testserver/faults.h"

#include <algorithm>

namespace pelmaris::testserver {

bool Route::matches(std::string_view request_method, std::string_view request_path) const {
    if (!method.empty() && method != request_method) return false;
    if (path == "*") return true;
    // Segment by segment, a "*" segment standing for any one non-empty segment.
    std::string_view pattern = path;
    while (true) {
        const auto pattern_end = pattern.find('/');
        const auto request_end = request_path.find('/');
        const auto wanted = pattern.substr(0, pattern_end);
        const auto given = request_path.substr(0, request_end);
        if (wanted == "*" ? given.empty() : wanted != given) return false;
        if (pattern_end == std::string_view::npos || request_end == std::string_view::npos) {
            return pattern_end == request_end;
        }
        pattern.remove_prefix(pattern_end + 1);
        request_path.remove_prefix(request_end + 1);
    }
}

Fault Fault::reply(int status, std::string body, std::string content_type) {
    Fault fault;
    fault.action = Action::reply;
    fault.response.status = status;
    fault.response.body = std::move(body);
    fault.response.content_type = std::move(content_type);
    return fault;
}

Fault Fault::error(int status, std::string_view code, std::string_view message) {
    Fault fault;
    fault.action = Action::reply;
    fault.response = error_response(status, code, message);
    return fault;
}

Fault Fault::unauthorized() {
    return error(401, "unauthorized", "oturum gecersiz veya suresi dolmus");
}

Fault Fault::redirect(int status, std::string location) {
    Fault fault = reply(status, "", "");
    fault.response.headers.emplace_back("Location", std::move(location));
    return fault;
}

Fault Fault::drop(DropStyle style) {
    Fault fault;
    fault.action = Action::drop;
    fault.drop_style = style;
    return fault;
}

Fault Fault::cut_body(int status, std::string body) {
    // Built as a whole reply, since the head has to announce the full length; only the action
    // tells the server to cut it.
    Fault fault = reply(status, std::move(body));
    fault.action = Action::cut_body;
    return fault;
}

Fault Fault::hang() {
    Fault fault;
    fault.action = Action::hang;
    return fault;
}

Fault Fault::hold() {
    Fault fault;
    fault.action = Action::hold;
    return fault;
}

Fault Fault::slow(std::chrono::milliseconds delay) {
    // The action stays pass, so the model still answers once the delay is over.
    Fault fault;
    fault.delay = delay;
    return fault;
}

// Works on a copy and replaces the delay, not adds to it: slow(100ms).after(200ms) waits 200 ms.
Fault Fault::after(std::chrono::milliseconds wait) const {
    Fault fault = *this;
    fault.delay = wait;
    return fault;
}

FaultId Faults::script(Route route, Fault fault, std::size_t times) {
    std::lock_guard lock(mutex_);
    // Ids count up and are not used again, so an old entry in released_ cannot let go a later
    // rule's requests.
    const FaultId id = next_id_++;
    rules_.push_back(Rule{id, std::move(route), std::move(fault), times});
    return id;
}

void Faults::remove(FaultId id) {
    std::lock_guard lock(mutex_);
    // A removed hold rule lets the requests it holds go on.
    released_.push_back(id);
    std::erase_if(rules_, [&](const Rule& rule) { return rule.id == id; });
}

void Faults::clear() {
    std::lock_guard lock(mutex_);
    // Held requests must not wait for ever on a rule that is gone.
    for (const auto& rule : rules_) {
        if (rule.fault.action == Fault::Action::hold) released_.push_back(rule.id);
    }
    rules_.clear();
}

// The caller must hold mutex_, and may use the pointer only while it does, as script and remove
// can move or erase rules.
const Faults::Rule* Faults::find(FaultId id) const {
    for (const auto& rule : rules_) {
        if (rule.id == id) return &rule;
    }
    return nullptr;
}

std::size_t Faults::hits(FaultId id) const {
    std::lock_guard lock(mutex_);
    const Rule* rule = find(id);
    return rule ? rule->hits : 0;
}

void Faults::release(FaultId id) {
    std::lock_guard lock(mutex_);
    // Two marks for two readers: the id in released_ frees requests already waiting, even if the
    // rule is removed later, and the flag makes take pass over the rule.
    released_.push_back(id);
    for (auto& rule : rules_) {
        if (rule.id == id) rule.released = true;
    }
}

void Faults::release_all() {
    std::lock_guard lock(mutex_);
    for (auto& rule : rules_) {
        if (rule.fault.action == Fault::Action::hold) {
            rule.released = true;
            released_.push_back(rule.id);
        }
    }
}

std::size_t Faults::held_now() const {
    std::lock_guard lock(mutex_);
    return held_;
}

bool Faults::wait_held(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so enough held requests return true at once. The
    // wait gives up the mutex, which begin_hold needs to raise the count.
    return held_changed_.wait_for(lock, limit, [&] { return held_ >= count; });
}

std::optional<Faults::Decision> Faults::take(std::string_view method, std::string_view path) {
    std::lock_guard lock(mutex_);
    for (auto& rule : rules_) {
        // With times 2, hits of 0 and 1 still act and 2 is expired. Expired rules stay in the list
        // so that hits can still report them.
        const bool expired = (rule.times != 0 && rule.hits >= rule.times) || rule.released;
        if (expired || !rule.route.matches(method, path)) continue;
        ++rule.hits;
        // A copy of the fault, so the server can act on it without the lock and after the rule is
        // gone.
        return Decision{rule.id, rule.fault};
    }
    return std::nullopt;
}

bool Faults::begin_hold(FaultId id) {
    std::lock_guard lock(mutex_);
    // The release may come between take and this call. Testing it under the same lock as the count
    // keeps such a request from being counted as held; true must be followed by one end_hold,
    // false by none.
    if (std::find(released_.begin(), released_.end(), id) != released_.end()) return false;
    ++held_;
    held_changed_.notify_all();
    return true;
}

bool Faults::hold_released(FaultId id) const {
    std::lock_guard lock(mutex_);
    return std::find(released_.begin(), released_.end(), id) != released_.end();
}

void Faults::end_hold(FaultId) {
    std::lock_guard lock(mutex_);
    // The count covers all rules together, so the id is not needed; the test keeps the unsigned
    // count from wrapping below zero.
    if (held_ > 0) --held_;
    held_changed_.notify_all();
}

}  // namespace pelmaris::testserver
