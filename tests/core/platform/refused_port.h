#pragma once
// A loopback port that refuses every connection for as long as the test program runs.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>

namespace pelmaris::testing {

// The socket stays bound without listening: a connection is refused, and no server that another
// test starts meanwhile can be handed the same port (as it could be after closing the socket).
inline std::uint16_t refused_port() {
    static boost::asio::io_context context;
    static const boost::asio::ip::tcp::acceptor holder = [] {
        boost::asio::ip::tcp::acceptor socket(context);
        socket.open(boost::asio::ip::tcp::v4());
        socket.bind({boost::asio::ip::make_address_v4("127.0.0.1"), 0});
        return socket;
    }();
    return holder.local_endpoint().port();
}

inline std::string refused_base_url() {
    return "http://127.0.0.1:" + std::to_string(refused_port());
}

}  // namespace pelmaris::testing
