#pragma once
// Scripted faults: for a path (and optionally a method) the test server answers differently
// from its model: a given status and body, a redirect, a dropped connection, a reply cut off
// mid-body, a request held until the test releases it, one never answered, or a delay.
//
//     auto id = server.faults().script({.method = "GET", .path = "/api/v1/users/@me/friends"},
//                                      Fault::reply(500, R"({"code":"x","message":"y"})"),
//                                      /*times=*/1);
//
// Rules are checked in the order they were scripted; the first active rule whose route matches
// acts. A rule with `times` n acts on the next n matching requests and then expires (0 = for
// ever), so "401 once, then the real answer" is one rule with times 1, and two rules scripted
// one after the other give a sequence of answers.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/testserver/http_message.h"

namespace pelmaris::testserver {

using FaultId = std::uint64_t;

// Which requests a rule acts on. The path is compared with the raw path (before
// percent-decoding, without the query); "*" matches every path, and a "*" segment any one
// segment ("/api/v1/servers/*/members"). An empty method matches any.
struct Route {
    std::string method;
    std::string path;

    bool matches(std::string_view request_method, std::string_view request_path) const;
};

// How a dropped connection ends: an orderly close (the peer reads end of stream) or a reset.
enum class DropStyle { close, reset };

struct Fault {
    enum class Action {
        pass,      // answer from the model as usual (with `delay`: a slow reply)
        reply,     // answer with status, body, content type and extra headers as given
        drop,      // read the request, then close the connection without an answer
        cut_body,  // send the head with the full Content-Length, half the body, then reset
        hang,      // read the request and never answer (until the server stops)
        hold,      // wait until the test releases the rule, then answer as usual
    };

    Action action = Action::pass;
    HttpResponse response;                    // for reply and cut_body
    DropStyle drop_style = DropStyle::close;  // for drop
    std::chrono::milliseconds delay{0};       // waited before acting, for every action

    // A reply with this status and body.
    static Fault reply(int status, std::string body, std::string content_type = "application/json");
    // An error in the chat server's shape {"code","message"}.
    static Fault error(int status, std::string_view code, std::string_view message);
    // 401 {"code":"unauthorized",...}, as for an expired access token.
    static Fault unauthorized();
    // A 3xx reply with a Location header (absolute or relative).
    static Fault redirect(int status, std::string location);
    static Fault drop(DropStyle style = DropStyle::close);
    // The head announces the whole body, half of it is sent, then the connection is reset.
    static Fault cut_body(int status = 200, std::string body = R"({"id":"1","name":"yarim"})");
    static Fault hang();
    static Fault hold();
    // The model's own answer, after a delay.
    static Fault slow(std::chrono::milliseconds delay);

    // The same fault after waiting `wait` first: Fault::reply(...).after(200ms).
    Fault after(std::chrono::milliseconds wait) const;
};

class Faults {
  public:
    // Adds a rule; `times` 0 keeps it for ever.
    FaultId script(Route route, Fault fault, std::size_t times = 0);
    // Removing a rule (or all) also releases the requests it holds.
    void remove(FaultId id);
    void clear();

    // How many requests the rule has acted on so far.
    std::size_t hits(FaultId id) const;

    // Releases a hold rule: requests it is holding get their usual answer, and the rule
    // expires so later requests pass through. Releasing before the request arrives is allowed.
    void release(FaultId id);
    // Releases every hold rule.
    void release_all();
    // How many requests are waiting on hold rules right now.
    std::size_t held_now() const;
    // Waits until at least `count` requests are held; false when the time ran out.
    bool wait_held(std::size_t count, std::chrono::milliseconds limit) const;

    // Used by the server. Picks the rule for a request and counts the hit: the rule's id and
    // the fault, or nothing when no active rule matches.
    struct Decision {
        FaultId id;
        Fault fault;
    };
    std::optional<Decision> take(std::string_view method, std::string_view path);
    // Used by the server around a hold: marks a request as held (false when the rule has been
    // released already, so there is nothing to wait for), then asks whether it may go on.
    bool begin_hold(FaultId id);
    bool hold_released(FaultId id) const;
    void end_hold(FaultId id);

  private:
    struct Rule {
        FaultId id;
        Route route;
        Fault fault;
        std::size_t times;  // 0 = for ever
        std::size_t hits = 0;
        bool released = false;
    };
    const Rule* find(FaultId id) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable held_changed_;
    std::vector<Rule> rules_;
    std::vector<FaultId> released_;  // hold rules released (they may be gone from rules_)
    std::size_t held_ = 0;
    FaultId next_id_ = 1;
};

}  // namespace pelmaris::testserver
