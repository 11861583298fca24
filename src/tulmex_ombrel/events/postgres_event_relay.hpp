#pragma once
// Carries events between instances of the service that share one PostgreSQL database.
//
//   auto relay = PostgresEventRelay::open(manager, {.url = url});  // at start-up; may throw
//   manager.set_relay(relay);
//   ...
//   manager.stop_relay();                           // when the server stops: calls relay->stop()
//
// Semantics:
// - Each event published here becomes one row of the table `events` (id, origin, seq,
//   workflow_id, created, event) and one notification on one channel, in one statement, so the
//   two commit together. The table belongs to the stores' versioned schema, which opening the
//   database creates (storage/postgres_database.hpp); open() expects it there. The notification
//   carries "<id> <origin> <event JSON>" when the JSON has at most `inline_limit` bytes (well under
//   the 8000-byte limit of a notification), else
//   "<id> <origin>" and the receivers read the row by id.
// - One writer task sends this instance's events one after another, so its rows and
//   notifications keep the publication order. A broken link is retried with back-off; the
//   per-origin sequence number makes a retry of a statement that did take effect a no-op.
//   At most `backlog` events wait; beyond that new ones are dropped (and logged).
// - Receivers skip their own origin and remember, per origin, the last id delivered: a row is
//   delivered once, in id order, which per origin is the publication order. After each
//   (re)subscription of the listener, and whenever a notification could not be kept, they
//   read the rows above those ids, so a broken link loses and doubles nothing.
// - Rows older than `keep` are deleted by the writer, at most once per `prune_every`; an
//   instance cut off for longer than `keep` misses what was pruned.
// - stop() ends listening and receiving at once; the writer still sends the events handed in
//   before, one try each, for at most `drain_limit`, and then ends, so the loop can end too.
// - Everything runs on the event manager's loop; not thread-safe.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "tulmex_ombrel/events/event_relay.hpp"

namespace ombrel::pg {
class Pool;
class Listener;
struct Notification;
}  // namespace ombrel::pg
namespace ombrel::async {
template <class T>
class BoundedQueue;
}

namespace ombrel::events {

class EventManager;

class PostgresEventRelay : public EventRelay,
                           public std::enable_shared_from_this<PostgresEventRelay> {
  public:
    struct Options {
        std::string url;
        // This instance's name in the table; empty: a random one, made at start(). No blanks.
        std::string origin;
        std::string channel = "ombrel_events";
        std::size_t inline_limit = 4000;
        std::chrono::seconds keep{300};
        std::chrono::seconds prune_every{60};
        std::size_t backlog = 10000;
        // How long stop() lets the writer send what is queued.
        std::chrono::milliseconds drain_limit{5000};
    };

    // Notes where this instance starts reading, on a loop of its own (start-up runs before the
    // service's loop). Throws pg::Unavailable or pg::QueryError when the database cannot serve
    // (or has no events table).
    static std::shared_ptr<PostgresEventRelay> open(EventManager& manager, Options options);

    ~PostgresEventRelay() override;

    void start(boost::asio::any_io_executor executor) override;
    void send(const WorkflowEvent& event) override;
    void stop() override;

    const std::string& origin() const { return options_.origin; }

  private:
    struct Outgoing {
        std::int64_t seq;
        std::string workflow_id;
        std::string json;
    };
    // A notification's payload, or (none) a request to read every row not yet delivered.
    using Incoming = std::optional<std::string>;

    PostgresEventRelay(EventManager& manager, Options options, std::int64_t floor);

    boost::asio::awaitable<void> write_events();
    boost::asio::awaitable<void> write_one(const Outgoing& event);
    boost::asio::awaitable<void> prune_if_due();
    boost::asio::awaitable<void> receive_events();
    boost::asio::awaitable<void> take_notification(const std::string& payload);
    boost::asio::awaitable<void> catch_up();
    boost::asio::awaitable<void> deliver_once(std::int64_t id, const std::string& origin,
                                              std::string_view json);
    void heard(const pg::Notification& n);
    void ask_catch_up();
    std::int64_t last_delivered(const std::string& origin) const;

    EventManager& manager_;
    Options options_;
    // Rows up to this id were there before this instance started; other origins' rows above it
    // are news until the origin has a last id of its own.
    std::int64_t floor_;
    std::unordered_map<std::string, std::int64_t> delivered_;
    std::int64_t next_seq_ = 1;
    std::chrono::steady_clock::time_point last_prune_{};
    bool catch_up_due_ = false;
    bool waiting_to_retry_ = false;
    bool stopping_ = false;

    std::unique_ptr<pg::Pool> pool_;
    std::unique_ptr<pg::Listener> listener_;
    std::unique_ptr<async::BoundedQueue<Outgoing>> outbox_;
    std::unique_ptr<async::BoundedQueue<Incoming>> inbox_;
    std::unique_ptr<boost::asio::steady_timer> drain_limit_;
    boost::asio::cancellation_signal stop_writer_, stop_receiver_, stop_listener_;
    bool started_ = false;
};

}  // namespace ombrel::events
