#pragma once
// Shared by the catalog, extension and UI store tests: running setup work on the server's own
// event loop, where the handlers and the process-wide instances live.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <utility>

#include "test_server.hpp"

namespace ombrel::testing {

// Runs `make_task()` (a function returning an awaitable) on the server's loop and waits for its
// result; its error is rethrown here.
template <class MakeTask>
auto run_on_loop(TestServer& server, MakeTask make_task) {
    return boost::asio::co_spawn(server.server().context(), std::move(make_task),
                                 boost::asio::use_future)
        .get();
}

}  // namespace ombrel::testing
