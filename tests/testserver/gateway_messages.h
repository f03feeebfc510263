#pragma once
// The gateway's answer to a message_create_send frame (decision 25 in model.h): the message is
// posted and message_create goes to the channel's audience, the sender included; a refused frame
// gets an "error" event on the sender's connections.

#include <boost/json/value.hpp>
#include <string>

namespace pelmaris::testserver {

class Gateway;
class Model;

// Called with the frame's data, without the gateway's lock held.
void answer_message_send(Gateway& gateway, Model& model, const std::string& user_id,
                         const boost::json::value& d);

}  // namespace pelmaris::testserver
