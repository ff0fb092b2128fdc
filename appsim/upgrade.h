// The seam between the stand-in's HTTP server and its remote-session runner.
#pragma once

#include <functional>
#include <string>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/beast/http.hpp>

namespace appsim {

using Socket = boost::asio::generic::stream_protocol::socket;
using Request = boost::beast::http::request<boost::beast::http::string_body>;
using LogFunc = std::function<void(const std::string& line)>;

// Takes over a connection whose WebSocket upgrade request has been read in full and runs
// it to the end of the session. Called on the connection's own thread.
using UpgradeHandler = std::function<void(Socket socket, Request request)>;

}  // namespace appsim
