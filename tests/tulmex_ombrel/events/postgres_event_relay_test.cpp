// Two instances' event managers, each with its relay, on one database of the throw-away cluster
// (the pg_cluster fixture), in one process and on one loop.
#include "tulmex_ombrel/events/postgres_event_relay.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pg_cluster_url.hpp"
#include "platform/async/bounded_queue.hpp"
#include "platform/pg/connection.hpp"
#include "tulmex_ombrel/events/event_manager.hpp"
#include "tulmex_ombrel/storage/postgres_database.hpp"

namespace asio = boost::asio;
using asio::awaitable;
using namespace std::chrono_literals;
using namespace ombrel::events;
namespace pg = ombrel::pg;

namespace {

const char* const DATABASE = "event_relay_test";

// Runs a coroutine on `io` to its end; `after` runs once it has ended, however it ended (to
// stop what it left running), and its exception comes out here.
void run_on_loop(asio::io_context& io,
                 const std::function<awaitable<void>(asio::any_io_executor)>& body,
                 const std::function<void()>& after = {}) {
    io.restart();
    std::exception_ptr error;
    asio::co_spawn(io, body(io.get_executor()), [&](std::exception_ptr e) {
        error = e;
        if (after) after();
    });
    io.run();
    if (error) std::rethrow_exception(error);
}

awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

// One event as "<type> <node id or workflow id>".
std::string label(const WorkflowEvent& e) {
    const auto* node = e.data.if_contains("node_id");
    return std::string(to_string(e.event_type)) + " " +
           (node ? std::string(node->as_string()) : e.workflow_id);
}

// Takes events from `queue` into `seen` until it holds `count` (or `within` passes: the
// comparison that follows then shows what is missing).
awaitable<void> collect(EventQueue& queue, std::vector<std::string>& seen, std::size_t count,
                        std::chrono::milliseconds within = 10s) {
    const auto give_up = std::chrono::steady_clock::now() + within;
    while (seen.size() < count && std::chrono::steady_clock::now() < give_up)
        if (auto e = co_await queue.receive_for(100ms)) seen.push_back(label(**e));
}

// "<prefix> node_<i>" for i in [from, to), as published by publish_nodes.
std::vector<std::string> node_labels(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back("node_status_changed node_" + std::to_string(i));
    return out;
}

awaitable<void> publish_nodes(EventManager& manager, const std::string& workflow, int from,
                              int to) {
    for (int i = from; i < to; ++i)
        co_await manager.publish_node_status_change(workflow, "node_" + std::to_string(i),
                                                    "running");
}

template <class T>
std::vector<T> joined(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One instance of the service, as far as events go.
struct Instance {
    EventManager manager;
    std::shared_ptr<PostgresEventRelay> relay;
};

class EventRelay : public ::testing::Test {
  protected:
    // The loop of every run, outliving the instances of a test: their managers still hold
    // subscription queues bound to it.
    asio::io_context io_;

    void SetUp() override {
        const std::string cluster = ombrel::testing::pg_cluster_url();
        if (cluster.empty()) GTEST_SKIP() << "no test cluster (OMBREL_TEST_PG_URL_FILE unset)";
        // A database of its own, so that breaking its sessions touches no other test.
        run_on_loop(io_, [&](asio::any_io_executor ex) -> awaitable<void> {
            auto admin = co_await pg::Connection::open(ex, cluster);
            co_await admin->execute(std::string("DROP DATABASE IF EXISTS ") + DATABASE +
                                    " WITH (FORCE)");
            co_await admin->execute(std::string("CREATE DATABASE ") + DATABASE);
        });
        url = ombrel::testing::pg_database_url(cluster, DATABASE);
        // The events table is part of the stores' schema, made when the database is opened.
        ombrel::storage::PostgresDatabase opened(url);
    }

    // An instance whose sessions are named relay_<name> on the server.
    std::unique_ptr<Instance> instance(const std::string& name,
                                       PostgresEventRelay::Options options = {}) {
        auto out = std::make_unique<Instance>();
        options.url = url + "?application_name=relay_" + name;
        options.origin = name;
        out->relay = PostgresEventRelay::open(out->manager, options);
        out->manager.set_relay(out->relay);
        return out;
    }

    // Runs `body`, then stops the instances' relays and lets them go while their loop is still
    // there: what they hold is bound to it.
    void run(const std::vector<Instance*>& instances,
             const std::function<awaitable<void>(asio::any_io_executor)>& body) {
        run_on_loop(io_, body, [&] {
            for (Instance* i : instances) {
                i->manager.stop_relay();
                i->relay.reset();
            }
        });
    }

    // Ends the sessions of the instances whose names match the LIKE pattern.
    awaitable<void> break_sessions(asio::any_io_executor ex, const std::string& pattern) {
        auto admin = co_await pg::Connection::open(ex, url);
        co_await admin->query(
            "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
            "WHERE datname = current_database() AND application_name LIKE $1",
            pg::text("relay_" + pattern));
    }

    std::string url;
};

TEST_F(EventRelay, EachInstanceHearsTheOthersInOrderExactlyOnce) {
    auto a = instance("a");
    auto b = instance("b");
    run({a.get(), b.get()}, [&](asio::any_io_executor) -> awaitable<void> {
        auto on_b = co_await b->manager.subscribe("workflow_a");
        auto on_a = co_await a->manager.subscribe("workflow_a");
        auto b_runs_on_a = co_await a->manager.subscribe("workflow_b");
        co_await a->manager.publish_workflow_started("workflow_a");
        co_await publish_nodes(a->manager, "workflow_a", 0, 60);
        co_await a->manager.publish_workflow_completed("workflow_a", 2.5);
        co_await publish_nodes(b->manager, "workflow_b", 0, 5);

        const auto run_on_a = joined(joined({"workflow_started workflow_a"}, node_labels(0, 60)),
                                     {"workflow_completed workflow_a"});
        std::vector<std::string> heard_on_b, heard_on_a, heard_b_on_a;
        co_await collect(*on_b, heard_on_b, run_on_a.size());
        EXPECT_EQ(heard_on_b, run_on_a);
        co_await collect(*b_runs_on_a, heard_b_on_a, 5);
        EXPECT_EQ(heard_b_on_a, node_labels(0, 5));

        // A doubled event would come before a later one of the same instance: once the last
        // marker is in, nothing more is on its way.
        co_await b->manager.publish_workflow_failed("workflow_a", "marker from b");
        co_await a->manager.publish_workflow_failed("workflow_a", "marker from a");
        co_await collect(*on_b, heard_on_b, run_on_a.size() + 2);
        co_await collect(*on_a, heard_on_a, run_on_a.size() + 2);
        const auto with_markers =
            joined(run_on_a, {"workflow_failed workflow_a", "workflow_failed workflow_a"});
        EXPECT_EQ(heard_on_b, with_markers);
        EXPECT_EQ(heard_on_a, with_markers);
        co_await sleep_for(200ms);
        EXPECT_EQ(on_b->size(), 0u);
        EXPECT_EQ(on_a->size(), 0u);
        EXPECT_EQ(b_runs_on_a->size(), 0u);
    });
}

TEST_F(EventRelay, AnEventTooLargeToBeAnnouncedArrivesWhole) {
    auto a = instance("a");
    auto b = instance("b");
    // Far beyond what one notification can carry, with text that the JSON escapes.
    std::string message;
    while (message.size() < 30000) message += "line \xC3\xA9t\xC3\xA9 \"quoted\"\n";
    run({a.get(), b.get()}, [&](asio::any_io_executor) -> awaitable<void> {
        auto on_b = co_await b->manager.subscribe("w");
        co_await a->manager.publish_workflow_started("w");
        co_await a->manager.publish_workflow_failed("w", message);
        co_await a->manager.publish_workflow_completed("w", 1.0);
        std::vector<EventPtr> heard;
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (heard.size() < 3 && std::chrono::steady_clock::now() < give_up)
            if (auto e = co_await on_b->receive_for(100ms)) heard.push_back(*e);
        if (heard.size() != 3u) {
            ADD_FAILURE() << heard.size() << " of 3 events arrived";
            co_return;
        }
        EXPECT_EQ(heard[0]->event_type, EventType::WORKFLOW_STARTED);
        EXPECT_EQ(heard[1]->event_type, EventType::WORKFLOW_FAILED);
        EXPECT_EQ(heard[1]->data.at("error_message").as_string(), message);
        EXPECT_EQ(heard[2]->event_type, EventType::WORKFLOW_COMPLETED);
    });
}

TEST_F(EventRelay, BrokenLinksLoseAndDoubleNothing) {
    auto a = instance("a");
    auto b = instance("b");
    run({a.get(), b.get()}, [&](asio::any_io_executor ex) -> awaitable<void> {
        auto on_b = co_await b->manager.subscribe("w");
        std::vector<std::string> heard;
        co_await publish_nodes(a->manager, "w", 0, 10);
        co_await collect(*on_b, heard, 10);
        EXPECT_EQ(heard, node_labels(0, 10));

        // b's listener misses what a publishes while it is away.
        co_await break_sessions(ex, "b");
        co_await publish_nodes(a->manager, "w", 10, 30);
        co_await collect(*on_b, heard, 30);
        EXPECT_EQ(heard, node_labels(0, 30));

        // a's writer finds its connection gone and sends again.
        co_await break_sessions(ex, "a");
        co_await publish_nodes(a->manager, "w", 30, 40);
        co_await a->manager.publish_workflow_completed("w", 1.0);
        co_await collect(*on_b, heard, 41);
        EXPECT_EQ(heard, joined(node_labels(0, 40), {"workflow_completed w"}));
        co_await sleep_for(200ms);
        EXPECT_EQ(on_b->size(), 0u);
    });
}

// Events handed in just before a stop still reach the table; then the relay's tasks end by
// themselves, so the loop that ran them ends too.
TEST_F(EventRelay, AStopSendsWhatWasPublishedBeforeIt) {
    auto a = instance("a");
    run({a.get()}, [&](asio::any_io_executor) -> awaitable<void> {
        co_await publish_nodes(a->manager, "w", 0, 50);
        a->manager.stop_relay();
        co_await publish_nodes(a->manager, "w", 50, 60);  // after the stop: this instance only
    });
    run({}, [&](asio::any_io_executor ex) -> awaitable<void> {
        auto db = co_await pg::Connection::open(ex, url);
        pg::Result rows = co_await db->query("SELECT count(*), max(seq) FROM events");
        EXPECT_EQ(rows.integer(0, 0), 50);
        EXPECT_EQ(rows.integer(0, 1), 50);
    });
}

TEST_F(EventRelay, OldRowsArePruned) {
    PostgresEventRelay::Options prune_at_once;
    prune_at_once.keep = 0s;
    prune_at_once.prune_every = 0s;
    auto a = instance("a", prune_at_once);
    auto b = instance("b");
    run({a.get(), b.get()}, [&](asio::any_io_executor ex) -> awaitable<void> {
        auto on_b = co_await b->manager.subscribe("w");
        // Rows go at once, so b cannot catch up from the table: wait until it hears live.
        auto pings = co_await b->manager.subscribe("ping");
        std::vector<std::string> pinged;
        for (int i = 0; i < 100 && pinged.empty(); ++i) {
            co_await a->manager.publish_workflow_started("ping");
            co_await collect(*pings, pinged, 1, 200ms);
        }
        co_await publish_nodes(a->manager, "w", 0, 5);
        std::vector<std::string> heard;
        co_await collect(*on_b, heard, 5);
        EXPECT_EQ(heard, node_labels(0, 5));
        // Each write deletes the rows before it, so at most the newest is left.
        auto db = co_await pg::Connection::open(ex, url);
        pg::Result left = co_await db->query("SELECT count(*) FROM events");
        EXPECT_LE(std::stoi(std::string(left.text(0, 0))), 1);
    });
}

}  // namespace
