// LISTEN on a connection of its own, opened again after every break.
#include "platform/pg/listener.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <utility>

namespace ombrel::pg {

namespace asio = boost::asio;

// Keeps a LISTEN session running and passes what it hears to callbacks. run() repeats
// listen_once(), which opens a connection, subscribes to the channels and then loops over
// notifications until an exception ends it. An Unavailable is reported and followed by a growing
// pause; other exceptions leave run(). Channel names pass through quote_identifier(), which
// doubles inner quotes, before they join the statement text.
std::string quote_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

Listener::Listener(asio::any_io_executor executor, std::string url,
                   std::vector<std::string> channels,
                   std::function<void(const Notification&)> on_notification,
                   std::function<void()> on_listening,
                   std::function<void(const std::string&)> on_interrupted)
    : executor_(std::move(executor)),
      url_(std::move(url)),
      channels_(std::move(channels)),
      on_notification_(std::move(on_notification)),
      on_listening_(std::move(on_listening)),
      on_interrupted_(std::move(on_interrupted)) {}

asio::awaitable<void> Listener::listen_once() {
    auto conn = co_await Connection::open(executor_, url_);
    for (const std::string& channel : channels_)
        co_await conn->execute("LISTEN " + quote_identifier(channel));
    // Called only after the last LISTEN has succeeded, so a change made while the owner catches up
    // still arrives as a notification.
    if (on_listening_) on_listening_();
    while (true) {
        Notification n = co_await conn->next_notification();
        on_notification_(n);
    }
}

asio::awaitable<void> Listener::run() {
    const std::chrono::milliseconds first{100};
    const std::chrono::milliseconds longest{5000};
    std::chrono::milliseconds wait = first;
    asio::steady_timer timer(executor_);
    while (true) {
        const auto started = std::chrono::steady_clock::now();
        try {
            co_await listen_once();
        } catch (const Unavailable& e) {
            if (on_interrupted_) on_interrupted_(e.what());
        }
        // A link that held for a while starts the back-off afresh.
        if (std::chrono::steady_clock::now() - started > longest) wait = first;
        timer.expires_after(wait);
        co_await timer.async_wait(asio::use_awaitable);
        // Doubled after the pause, so breaks in quick succession wait 100, 200, 400, 800, 1600,
        // 3200 and then 5000 ms, as 6400 is capped.
        wait = std::min(wait * 2, longest);
    }
}

}  // namespace ombrel::pg
