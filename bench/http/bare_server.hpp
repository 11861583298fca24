#pragma once
// The baseline: the plainest Beast coroutine server that answers {"status":"healthy"} to every
// request, keep-alive, on one io_context.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace ombrel::bench {

// Starts accepting on 127.0.0.1 with an ephemeral port; returns the port. Runs when `ioc` runs.
unsigned short start_bare_server(boost::asio::io_context& ioc,
                                 boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace ombrel::bench
