#pragma once
// The control surface of the test server process (--control): what the in-process C++ tests do
// through TestServer's methods, over HTTP, for tests that run the server as a program. Its paths
// live under a random token, so a client under test cannot reach them by chance, and neither
// scripted faults nor the request log see them. Bodies are JSON objects; a user is named by
// "user_id" or by one of the user's access tokens ("token").
//
//   POST <control>/drop     {user, "style": "close"|"reset"}        -> {"dropped": n}
//        ends the user's gateway connections; the client's reconnect loop takes over
//   POST <control>/silence  {user, "how"?: "both"|"outgoing"}       -> {"silenced": n}
//        the user's gateway connections stay open but carry nothing ("both", the default) or
//        nothing towards the client ("outgoing"); the client must notice by itself
//   POST <control>/heartbeat {"interval_ms": n}                     -> {}
//        the interval that the hello of later connections announces
//   POST <control>/hold     {"method"?, "path", "times"?}           -> {"id": n}
//        holds the next request to the path until released: one request, or the next
//        "times", or every one until the release with "times" 0 (a "*" segment matches any)
//   POST <control>/release  {"id": n}                               -> {"hits": n}
//        lets the held requests go on; how many requests the hold has acted on
//   POST <control>/forget   {user}                                  -> {"forgotten": n}
//        forgets the user's gateway streams, as after a long absence: the next resume gets
//        invalid_stream and a fresh ready
//   GET  <control>/state?user_id=U                     -> {"held": n, "live": n, "voice": id}
//        requests waiting on holds, the user's live gateway connections and the voice room the
//        user sits in ("" for none)
//   POST <control>/emit     {"user_id" | "server_id", "op", "d"}    -> {"reached": n}
//        an event as it stands, numbered and kept for replay like every other, with no change
//        to the model (what a lost or a stray event looks like to the client)
//   POST <control>/send     {user, "op", "d"}                       -> {}
//        a gateway frame as if the user's own connection had sent it (message_create_send,
//        voice_state_update), answered as the gateway answers it

#include <optional>
#include <string>

#include "tests/testserver/faults.h"
#include "tests/testserver/gateway.h"
#include "tests/testserver/http_message.h"
#include "tests/testserver/model.h"

namespace pelmaris::testserver {

class Control {
  public:
    Control(Model& model, Gateway& gateway, Faults& faults);

    // The path prefix, "/control/<48 hex digits>", new for every server object.
    const std::string& prefix() const { return prefix_; }

    // The answer for a request under the prefix, or nothing for any other request.
    std::optional<HttpResponse> answer(const HttpRequest& request);

  private:
    Model& model_;
    Gateway& gateway_;
    Faults& faults_;
    std::string prefix_;
};

}  // namespace pelmaris::testserver
