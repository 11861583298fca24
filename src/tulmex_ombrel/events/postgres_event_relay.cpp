// Events through PostgreSQL: a table as the log, one channel to announce each row.
#include "tulmex_ombrel/events/postgres_event_relay.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <random>
#include <utility>

#include "platform/async/bounded_queue.hpp"
#include "platform/pg/listener.hpp"
#include "platform/pg/pool.hpp"
#include "platform/support/logging.hpp"
#include "tulmex_ombrel/events/event_manager.hpp"

namespace ombrel::events {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

const char* const LOGGER = "tulmex_ombrel.events.postgres_event_relay";

// The row and its notification commit together; a retried statement finds its row there and
// announces nothing twice.
const char* const INSERT_AND_NOTIFY = R"(
    WITH added AS (
        INSERT INTO events (origin, seq, workflow_id, event) VALUES ($1, $2, $3, $4)
        ON CONFLICT (origin, seq) DO NOTHING RETURNING id)
    SELECT pg_notify($5, added.id || ' ' || $1 || CASE WHEN $6::boolean THEN ' ' || $4 ELSE ''
                                                   END)
    FROM added
)";

// Every other origin's rows above the last id delivered from it ($2, $3 as parallel arrays),
// or above the floor ($4) for an origin not heard yet.
const char* const ROWS_NOT_DELIVERED = R"(
    SELECT e.id, e.origin, e.event FROM events e
    LEFT JOIN unnest($2::text[], $3::bigint[]) AS seen(origin, id) ON seen.origin = e.origin
    WHERE e.origin <> $1 AND e.id > coalesce(seen.id, $4::bigint)
    ORDER BY e.id
)";

// The wait doubles from the first value up to the second: 100, 200, 400, 800, 1600 and 3200 ms,
// then 5000 ms each time, since 6400 would exceed the limit. Writing and catching up both use it.
constexpr std::chrono::milliseconds FIRST_RETRY{100};
constexpr std::chrono::milliseconds LONGEST_RETRY{5000};

// Cancelling the task that waits here ends the wait with an exception, which is how stop() cuts a
// retry short.
asio::awaitable<void> sleep_for(std::chrono::milliseconds wait) {
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    co_await timer.async_wait(asio::use_awaitable);
}

// Sixteen random hexadecimal digits, 64 bits in all. The text must contain no blank, because
// take_notification splits the payload at blanks.
std::string random_origin() {
    std::random_device source;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::string out;
    for (int i = 0; i < 16; ++i) out += "0123456789abcdef"[digit(source)];
    return out;
}

// A PostgreSQL array literal of texts.
std::string text_array(const std::vector<std::string>& items) {
    std::string out = "{";
    for (const std::string& item : items) {
        if (out.size() > 1) out += ',';
        // Each item is quoted, and quotes and backslashes inside it are escaped, so a comma or
        // brace in an origin cannot split the element. The item a"b becomes {"a\"b"}.
        out += '"';
        for (char c : item) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

std::optional<std::int64_t> to_id(std::string_view text) {
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // The whole text has to be the number: an empty text, "12x" or a value beyond 64 bits gives no
    // id.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
}

// The listener and the receiver are ended by cancellation, which reaches their completion as an
// exception; nothing remains to be done with it.
void ignore_end(std::exception_ptr) {}

}  // namespace

std::shared_ptr<PostgresEventRelay> PostgresEventRelay::open(EventManager& manager,
                                                             Options options) {
    // A private loop runs the query to its end, so this call blocks and needs no running loop of
    // the caller. The connection is gone before the relay exists.
    asio::io_context io;
    std::int64_t floor = 0;
    std::exception_ptr failure;
    auto prepare = [&]() -> asio::awaitable<void> {
        auto db = co_await pg::Connection::open(io.get_executor(), options.url);
        pg::Result r = co_await db->query("SELECT coalesce(max(id), 0) FROM events");
        // The highest id at opening becomes the floor: rows up to it are history and are not
        // delivered. An empty table gives 0.
        floor = to_id(r.text(0, 0)).value_or(0);
    };
    asio::co_spawn(io, prepare(), [&](std::exception_ptr e) { failure = e; });
    io.run();
    // A failure here reaches the caller at once; retrying begins only with the running relay.
    if (failure) std::rethrow_exception(failure);
    return std::shared_ptr<PostgresEventRelay>(
        new PostgresEventRelay(manager, std::move(options), floor));
}

PostgresEventRelay::PostgresEventRelay(EventManager& manager, Options options, std::int64_t floor)
    : manager_(manager), options_(std::move(options)), floor_(floor) {}

PostgresEventRelay::~PostgresEventRelay() = default;

void PostgresEventRelay::start(asio::any_io_executor executor) {
    if (started_) return;
    started_ = true;
    // Made here, not at opening: worker processes forked after the opening each need their own.
    if (options_.origin.empty()) options_.origin = random_origin();
    // One connection writes while the other reads rows by id or catches up.
    pool_ = std::make_unique<pg::Pool>(executor, pg::Pool::Options{.url = options_.url, .size = 2});
    // Both queues are bounded, but overflow differs: an event refused by the outbox is not sent to
    // the other instances, while one refused by the inbox can still be read from the table.
    outbox_ = std::make_unique<async::BoundedQueue<Outgoing>>(executor, options_.backlog);
    inbox_ = std::make_unique<async::BoundedQueue<Incoming>>(executor, options_.backlog);
    auto log = support::get_logger(LOGGER);
    // PostgreSQL keeps no notifications for a session that is not listening, so rows added during
    // an interruption have to be found by the table read that ask_catch_up requests.
    listener_ = std::make_unique<pg::Listener>(
        executor, options_.url, std::vector<std::string>{options_.channel},
        [this](const pg::Notification& n) { heard(n); }, [this] { ask_catch_up(); },
        [log](const std::string& why) {
            log->warn("Event notifications interrupted ({}); listening again", why);
        });
    drain_limit_ = std::make_unique<asio::steady_timer>(executor);
    auto self = shared_from_this();
    auto listen = [self]() -> asio::awaitable<void> { co_await self->listener_->run(); };
    asio::co_spawn(executor, listen(),
                   asio::bind_cancellation_slot(stop_listener_.slot(), ignore_end));
    // When the writer ends, it cancels the drain timer, so the handler armed in stop() neither
    // warns nor waits out the limit. The captured pointer keeps the relay alive until then.
    asio::co_spawn(executor, write_events(),
                   asio::bind_cancellation_slot(stop_writer_.slot(), [self](std::exception_ptr) {
                       self->drain_limit_->cancel();
                   }));
    asio::co_spawn(executor, receive_events(),
                   asio::bind_cancellation_slot(stop_receiver_.slot(), ignore_end));
}

void PostgresEventRelay::stop() {
    // Before start() the queues, timer and tasks used below do not exist, so there is nothing to
    // stop.
    if (!started_ || stopping_) return;
    stopping_ = true;
    // Incoming events are given up at once, while the writer is left running to empty the outbox.
    stop_listener_.emit(asio::cancellation_type::terminal);
    stop_receiver_.emit(asio::cancellation_type::terminal);
    // The writer sends what is queued and ends when the closed queue runs dry; a database that
    // cannot be reached, or a link that hangs, ends it sooner.
    outbox_->close();
    // The flag is set only while write_one sleeps after a failed attempt, so the writer is
    // cancelled at once instead of being given the drain limit. The event it holds has already
    // left the outbox, hence the one added: three queued events are reported as four.
    if (waiting_to_retry_) {
        support::get_logger(LOGGER)->warn(
            "{} events of this instance were not sent to the others before it stopped: the "
            "database cannot be reached",
            outbox_->size() + 1);
        stop_writer_.emit(asio::cancellation_type::terminal);
        return;
    }
    drain_limit_->expires_after(options_.drain_limit);
    drain_limit_->async_wait([self = shared_from_this()](boost::system::error_code ec) {
        // The writer finished in time and cancelled the wait.
        if (ec) return;
        support::get_logger(LOGGER)->warn(
            "{} events of this instance were not sent to the others before it stopped",
            self->outbox_->size());
        self->stop_writer_.emit(asio::cancellation_type::terminal);
    });
}

void PostgresEventRelay::send(const WorkflowEvent& event) {
    if (stopping_) return;  // the manager has let go of the relay already
    // The event is turned into text here because the reference is only lent for the call. The
    // number is used up only if the queue takes the event, so a refused one leaves no gap; origin
    // and number together identify the row.
    if (outbox_->try_put(Outgoing{next_seq_, event.workflow_id, to_json_text(event)})) {
        ++next_seq_;
        return;
    }
    support::get_logger(LOGGER)->warn(
        "{} events wait for the database already; one of workflow '{}' is not sent to the other "
        "instances",
        outbox_->size(), event.workflow_id);
}

asio::awaitable<void> PostgresEventRelay::write_events() {
    auto self = shared_from_this();
    while (true) {
        std::optional<Outgoing> event;
        try {
            event = co_await outbox_->receive();
        } catch (const boost::system::system_error& e) {
            // A closed queue still hands out what it holds and reports the end of file only when
            // it is empty.
            if (e.code() == asio::error::eof) co_return;  // stopped, and everything sent
            throw;
        }
        // One event is written at a time, so rows are added in publication order; an event that
        // has to be retried holds back those behind it.
        co_await write_one(*event);
        // Once stopping, the remaining time belongs to the queued events, not to deleting old
        // rows.
        if (!stopping_) co_await prune_if_due();
    }
}

asio::awaitable<void> PostgresEventRelay::write_one(const Outgoing& event) {
    // PostgreSQL limits the size of a notification payload. JSON up to the inline limit travels in
    // the notification; a longer one is announced by id and origin only, and the receiver reads
    // the row.
    const bool carried = event.json.size() <= options_.inline_limit;
    std::chrono::milliseconds wait = FIRST_RETRY;
    for (bool first = true;; first = false) {
        try {
            co_await pool_->query(INSERT_AND_NOTIFY, pg::text(options_.origin),
                                  pg::text(std::to_string(event.seq)), pg::text(event.workflow_id),
                                  pg::text(event.json), pg::text(options_.channel),
                                  pg::text(carried ? "true" : "false"));
            if (!first) support::get_logger(LOGGER)->info("Events reach the other instances again");
            co_return;
        } catch (const pg::Unavailable& e) {
            // During the drain a failed attempt is not repeated: the event is given up and the
            // writer goes on to the next one.
            if (stopping_) {
                support::get_logger(LOGGER)->warn(
                    "An event of workflow '{}' was not sent to the other instances before this "
                    "one stopped: {}",
                    event.workflow_id, e.what());
                co_return;
            }
            if (first)
                support::get_logger(LOGGER)->warn(
                    "Events cannot reach the other instances ({}); retrying", e.what());
        } catch (const pg::QueryError& e) {
            // The same statement would be refused again, so the event is dropped rather than
            // blocking the queue behind it.
            support::get_logger(LOGGER)->error(
                "An event of workflow '{}' was refused by the database: {}", event.workflow_id,
                e.what());
            co_return;
        }
        // Set around the sleep alone, since stop() takes it to mean that the last attempt found
        // the database unavailable.
        waiting_to_retry_ = true;
        co_await sleep_for(wait);
        waiting_to_retry_ = false;
        wait = std::min(wait * 2, LONGEST_RETRY);
    }
}

asio::awaitable<void> PostgresEventRelay::prune_if_due() {
    const auto now = std::chrono::steady_clock::now();
    // This is checked only after an event was written, so an instance that publishes nothing
    // deletes nothing.
    if (now - last_prune_ < options_.prune_every) co_return;
    // Noted before the query, so a failed deletion is tried again after a full interval and not
    // with the next event.
    last_prune_ = now;
    try {
        co_await pool_->query(
            "DELETE FROM events WHERE created < now() - make_interval(secs => $1::float8)",
            pg::text(std::to_string(options_.keep.count())));
    } catch (const Error& e) {
        support::get_logger(LOGGER)->warn("Old events could not be deleted: {}", e.what());
    }
}

// This callback cannot wait for room in the inbox. A payload dropped here is recovered from its
// row, which receive_events reads once the flag is set.
void PostgresEventRelay::heard(const pg::Notification& n) {
    // Once one is dropped, later ones are dropped too until the table has been read: a later
    // id delivered first would hide the dropped one.
    if (catch_up_due_ || !inbox_->try_put(n.payload)) catch_up_due_ = true;
}

void PostgresEventRelay::ask_catch_up() {
    // The empty item marks a place in the queue: notifications ahead of it are handled first, then
    // the table is read. If there is no room for it, the flag leads to the same read.
    if (!inbox_->try_put(std::nullopt)) catch_up_due_ = true;
}

asio::awaitable<void> PostgresEventRelay::receive_events() {
    auto self = shared_from_this();
    while (true) {
        // The queued notifications are older than the dropped one, so they are worked off before
        // the table is read. The flag is cleared first, so that a drop during the catch-up asks
        // for another one.
        if (catch_up_due_ && inbox_->size() == 0) {
            catch_up_due_ = false;
            co_await catch_up();
            continue;
        }
        // If a catch-up is still due here, the inbox is not empty, so this does not wait for a new
        // notification while rows are owed.
        Incoming item = co_await inbox_->receive();
        if (item)
            co_await take_notification(*item);
        else
            co_await catch_up();
    }
}

// The payload is the id, the origin and, if carried, the JSON, separated by blanks: "42 ab12"
// announces row 42 of origin ab12, whose text must be read from the table.
asio::awaitable<void> PostgresEventRelay::take_notification(const std::string& payload) {
    const auto first_blank = payload.find(' ');
    const auto id = to_id(std::string_view(payload).substr(0, first_blank));
    if (first_blank == std::string::npos || !id) {
        support::get_logger(LOGGER)->warn("Ignored an event notification of another form: {}",
                                          payload.substr(0, 80));
        co_return;
    }
    // The JSON contains blanks itself, so only the first two separate parts. If there is no second
    // one, the length computed below is larger than the rest of the text, and substr stops at its
    // end.
    const auto second_blank = payload.find(' ', first_blank + 1);
    const std::string origin = payload.substr(first_blank + 1, second_blank - first_blank - 1);
    // Events of this instance were already delivered locally by publish. An id not above the last
    // one was covered before, for example by a catch-up that read past it.
    if (origin == options_.origin || *id <= last_delivered(origin)) co_return;
    if (second_blank != std::string::npos) {
        co_await deliver_once(*id, origin, std::string_view(payload).substr(second_blank + 1));
        co_return;
    }
    // A handler cannot contain co_await, so an unavailable database just leaves this empty and is
    // dealt with after the try block.
    std::optional<pg::Result> row;
    try {
        row.emplace(co_await pool_->query("SELECT event FROM events WHERE id = $1",
                                          pg::text(std::to_string(*id))));
    } catch (const pg::Unavailable&) {
    } catch (const pg::QueryError& e) {
        support::get_logger(LOGGER)->error("Event {} could not be read: {}", *id, e.what());
        co_return;
    }
    if (!row) {
        // The table still holds the row: the catch-up reads it with everything after it.
        co_await catch_up();
        co_return;
    }
    if (row->rows() == 0) {
        support::get_logger(LOGGER)->warn("Event {} was deleted before it could be read", *id);
        // The missing row counts as delivered, so that nothing asks for it again.
        delivered_[origin] = *id;
        co_return;
    }
    co_await deliver_once(*id, origin, row->text(0, 0));
}

asio::awaitable<void> PostgresEventRelay::catch_up() {
    std::chrono::milliseconds wait = FIRST_RETRY;
    while (true) {
        std::vector<std::string> origins;
        std::string ids = "{";
        // Both arrays are filled in the same pass, so equal positions belong together: a at 5 and
        // b at 9 give {"a","b"} and {5,9}, which unnest pairs up again.
        for (const auto& [origin, id] : delivered_) {
            origins.push_back(origin);
            if (ids.size() > 1) ids += ',';
            ids += std::to_string(id);
        }
        ids += '}';
        try {
            pg::Result rows = co_await pool_->query(ROWS_NOT_DELIVERED, pg::text(options_.origin),
                                                    pg::text(text_array(origins)), pg::text(ids),
                                                    pg::text(std::to_string(floor_)));
            for (int i = 0; i < rows.rows(); ++i) {
                const auto id = to_id(rows.text(i, 0));
                const std::string origin(rows.text(i, 1));
                if (id && *id > last_delivered(origin))
                    co_await deliver_once(*id, origin, rows.text(i, 2));
            }
            co_return;
        } catch (const pg::Unavailable& e) {
            support::get_logger(LOGGER)->debug("Catching up with events waits: {}", e.what());
        } catch (const pg::QueryError& e) {
            support::get_logger(LOGGER)->error("Events of other instances could not be read: {}",
                                               e.what());
            // A refused query is not repeated here; the rows stay undelivered until something asks
            // for the next catch-up.
            co_return;
        }
        // Notifications that come in during this wait collect in the inbox. Those whose rows the
        // next attempt reads are then skipped by their id.
        co_await sleep_for(wait);
        wait = std::min(wait * 2, LONGEST_RETRY);
    }
}

asio::awaitable<void> PostgresEventRelay::deliver_once(std::int64_t id, const std::string& origin,
                                                       std::string_view json) {
    // Noted before parsing and before the delivery suspends, so a text that is not an event is
    // skipped once and not met again at every catch-up.
    delivered_[origin] = id;
    WorkflowEvent event;
    try {
        event = event_from_json(json);
    } catch (const ValueError&) {
        support::get_logger(LOGGER)->warn("Event {} from instance {} is not an event; skipped", id,
                                          origin);
        co_return;
    }
    co_await manager_.deliver(std::move(event));
}

// The mark is kept per origin, so a high id from one instance does not hide a lower one from
// another. With a floor of 40 and an origin last heard at 45, its next id must be at least 46,
// while an origin not heard yet starts at 41.
std::int64_t PostgresEventRelay::last_delivered(const std::string& origin) const {
    auto it = delivered_.find(origin);
    return it == delivered_.end() ? floor_ : it->second;
}

}  // namespace ombrel::events
