#pragma once
// Hears PostgreSQL notifications on a few channels for as long as it runs, across broken links.
//
//   pg::Listener listener(executor, url, {"workflow_changed"},
//                         [](const pg::Notification& n) { drop_cached(n.payload); },
//                         [] { drop_every_cached(); });
//   co_spawn(executor, listener.run(), detached);           // until cancelled
//
// Semantics:
// - run() opens its own connection, LISTENs on every channel and hands each notification to
//   `on_notification` on the executor, in the order the server sent them.
// - When the link breaks, run() opens a new one with back-off (100 ms doubling up to 5 s) and
//   LISTENs again; notifications sent meanwhile are lost, so `on_listening` runs each time the
//   channels are heard again (the first time too) to let the owner catch up from the tables,
//   and `on_interrupted` gets the reason of each break (for the owner's log).
// - run() returns only by cancellation (operation_aborted is thrown out of it).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <vector>

#include "platform/pg/connection.hpp"

namespace ombrel::pg {

class Listener {
  public:
    Listener(boost::asio::any_io_executor executor, std::string url,
             std::vector<std::string> channels,
             std::function<void(const Notification&)> on_notification,
             std::function<void()> on_listening = {},
             std::function<void(const std::string&)> on_interrupted = {});

    boost::asio::awaitable<void> run();

  private:
    boost::asio::awaitable<void> listen_once();

    boost::asio::any_io_executor executor_;
    std::string url_;
    std::vector<std::string> channels_;
    std::function<void(const Notification&)> on_notification_;
    std::function<void()> on_listening_;
    std::function<void(const std::string&)> on_interrupted_;
};

// `name` as a quoted SQL identifier ("a""b" for a"b), for statements such as LISTEN that take
// no parameters.
std::string quote_identifier(std::string_view name);

}  // namespace ombrel::pg
