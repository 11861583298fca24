#pragma once
// Handlers on the state loop while connections live on I/O threads. A handler that touches the
// service's state runs on the one state loop, so handlers keep interleaving only where they
// suspend; the connection that asked waits on its own loop and answers from there.
//
//   Response res = co_await call_on(state, route, req);   // on the connection's loop
//   if (res.stream) res.stream = produce_on(state, std::move(res.stream));
//
// A streamed answer's producer belongs with its handler, so it runs on the state loop too, and
// each of its writes is carried back to the connection's loop, where the socket and its writer
// are. Cancellation crosses both ways as async::run_on describes: a client that leaves or a
// server that stops cancels the producer on the state loop, and the connection waits for it.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/http/route.hpp"

namespace ombrel::http {

// Runs the route's handler on `loop` and answers its failures by the route's table there;
// rethrows what the table does not map. `route` and `req` must outlive the call.
boost::asio::awaitable<Response> call_on(boost::asio::any_io_executor loop, const Route& route,
                                         Request& req);

// A producer that runs `producer` on `loop`, its writes sent through the writer it is given on
// the loop that calls it.
StreamProducer produce_on(boost::asio::any_io_executor loop, StreamProducer producer);

}  // namespace ombrel::http
