/*
 * Checks the event manager from publishing to the subscribers' queues, along with the SSE and JSON
 * texts of events and the hand-over to a relay. The fixture drives the manager on one loop in the
 * test's own thread: each `run` finishes a coroutine and whatever it left behind, so a test can
 * look at queues and counts afterwards without waiting. One test instead spreads the queues over
 * four loops with a thread each and has to synchronise with them explicitly. The two tests with a
 * thousand subscribers compare pointers, to show that an event is shared and not copied for each
 * queue.
 */
#include "tulmex_ombrel/events/event_manager.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/async/bounded_queue.hpp"
#include "platform/json/text.hpp"
#include "platform/support/clock.hpp"
#include "platform/support/error.hpp"
#include "tulmex_ombrel/events/event_relay.hpp"

using boost::asio::awaitable;
using namespace ombrel::events;
using namespace std::chrono_literals;

namespace {

class EventManagerTest : public ::testing::Test {
  protected:
    // Runs one coroutine (and what it leaves behind) on the loop to its end.
    template <class T>
    T run(awaitable<T> a) {
        // The future carries the coroutine's result or its exception, which get() rethrows into
        // the test. A lambda coroutine called in the argument, as the tests do, keeps its captures
        // alive until this function returns, because the temporary lambda lives to the end of the
        // full expression.
        auto f = boost::asio::co_spawn(io_, std::move(a), boost::asio::use_future);
        io_.run();
        // run() leaves the context stopped when it is out of work; without the restart the next
        // run() would return at once and get() would block.
        io_.restart();
        return f.get();
    }

    // The subscription is complete on return, so an event published next is already meant for this
    // queue.
    EventQueuePtr subscribe(const std::string& id) { return run(manager_.subscribe(id)); }

    // Everything queued so far, as SSE event names plus the subject (node id or workflow id).
    static std::vector<std::string> drain(EventQueue& q) {
        std::vector<std::string> out;
        // try_receive does not wait: the loop ends at the first empty answer, and the queue is
        // empty afterwards.
        while (auto e = q.try_receive()) {
            const auto& ev = **e;
            // Node events are told apart by their node and the others by their workflow:
            // "node_status_changed a", but "workflow_started w1".
            std::string subject = ev.data.contains("node_id")
                                      ? std::string(ev.data.at("node_id").as_string())
                                      : ev.workflow_id;
            out.push_back(std::string(to_string(ev.event_type)) + " " + subject);
        }
        return out;
    }

    // Declared before the manager and so destroyed after it: whatever the manager still holds goes
    // away while the loop exists.
    boost::asio::io_context io_;
    EventManager manager_;
};

// A fixed workflow id and timestamp make the whole text predictable, so it can be compared
// literally.
WorkflowEvent at_fixed_time(EventType type, boost::json::object data) {
    return WorkflowEvent{type, "workflow_1", "2024-03-05T14:07:09.012345", std::move(data)};
}

}  // namespace

TEST(WorkflowEventText, SseMessages) {
    const struct {
        WorkflowEvent event;
        const char* text;
    } cases[] = {
        {at_fixed_time(EventType::WORKFLOW_STARTED, {}),
         "event: workflow_started\n"
         "data: {\"event_type\": \"workflow_started\", \"workflow_id\": \"workflow_1\", "
         "\"timestamp\": \"2024-03-05T14:07:09.012345\", \"data\": {}}\n\n"},
        {at_fixed_time(EventType::NODE_STATUS_CHANGED, {{"node_id", "node_7"},
                                                        {"status", "running"},
                                                        {"error_message", nullptr},
                                                        {"execution_time", nullptr}}),
         "event: node_status_changed\n"
         "data: {\"event_type\": \"node_status_changed\", \"workflow_id\": \"workflow_1\", "
         "\"timestamp\": \"2024-03-05T14:07:09.012345\", \"data\": {\"node_id\": \"node_7\", "
         "\"status\": \"running\", \"error_message\": null, \"execution_time\": null}}\n\n"},
        {at_fixed_time(EventType::WORKFLOW_FAILED,
                       {{"error_message", "bad \"x\"\nat \xC3\xA9tape \xF0\x9F\x98\x80 a/b"}}),
         "event: workflow_failed\n"
         "data: {\"event_type\": \"workflow_failed\", \"workflow_id\": \"workflow_1\", "
         "\"timestamp\": \"2024-03-05T14:07:09.012345\", \"data\": {\"error_message\": "
         "\"bad \\\"x\\\"\\nat \\u00e9tape \\ud83d\\ude00 a/b\"}}\n\n"},
        {at_fixed_time(EventType::WORKFLOW_COMPLETED, {{"total_execution_time", 1.0}}),
         "event: workflow_completed\n"
         "data: {\"event_type\": \"workflow_completed\", \"workflow_id\": \"workflow_1\", "
         "\"timestamp\": \"2024-03-05T14:07:09.012345\", \"data\": {\"total_execution_time\": "
         "1.0}}\n\n"},
        {at_fixed_time(EventType::NODE_STATUS_CHANGED, {{"node_id", "n"},
                                                        {"status", "completed"},
                                                        {"error_message", nullptr},
                                                        {"execution_time", 5e-05}}),
         "event: node_status_changed\n"
         "data: {\"event_type\": \"node_status_changed\", \"workflow_id\": \"workflow_1\", "
         "\"timestamp\": \"2024-03-05T14:07:09.012345\", \"data\": {\"node_id\": \"n\", "
         "\"status\": \"completed\", \"error_message\": null, \"execution_time\": 5e-05}}\n\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_sse_message(c.event), c.text);
        // What travels to other instances reads back as the same message.
        EXPECT_EQ(to_sse_message(event_from_json(to_json_text(c.event))), c.text);
    }
}

TEST(WorkflowEventText, OnlyAnEventsJsonReadsBackAsAnEvent) {
    // The first two are no JSON and the third is JSON but no object. The rest are objects with one
    // flaw each: an unknown event type, no workflow_id, a numeric workflow_id, an array as data,
    // and no timestamp.
    const char* refused[] = {
        "",
        "not json",
        "[]",
        R"({"event_type": "workflow_paused", "workflow_id": "w", "timestamp": "t", "data": {}})",
        R"({"event_type": "workflow_started", "timestamp": "t", "data": {}})",
        R"({"event_type": "workflow_started", "workflow_id": 7, "timestamp": "t", "data": {}})",
        R"({"event_type": "workflow_started", "workflow_id": "w", "timestamp": "t", "data": []})",
        R"({"event_type": "workflow_started", "workflow_id": "w", "data": {}})",
    };
    for (const char* text : refused)
        EXPECT_THROW(event_from_json(text), ombrel::ValueError) << text;
}

TEST_F(EventManagerTest, PublishersFillTheDataMembersInOrder) {
    auto q = subscribe("w");
    // The two node events differ in their optional arguments: left out, the message and the time
    // must appear as null and not be missing from the data.
    run([&]() -> awaitable<void> {
        co_await manager_.publish_workflow_started("w");
        co_await manager_.publish_node_status_change("w", "a", "running");
        co_await manager_.publish_node_status_change("w", "a", "failed", "it broke", 0.25);
        co_await manager_.publish_workflow_completed("w", 2.5);
        co_await manager_.publish_workflow_failed("w", "it broke");
    }());
    std::vector<std::string> data;
    while (auto e = q->try_receive()) {
        EXPECT_EQ((*e)->workflow_id, "w");
        // The timestamp comes from the publisher, so its value is unknown here and the test can
        // check just that it parses.
        EXPECT_TRUE(ombrel::parse_iso_text((*e)->timestamp)) << (*e)->timestamp;
        // Written as text because comparing JSON objects would ignore the order of the members,
        // which this test is about. This writer puts no spaces after colons and commas, unlike the
        // SSE text.
        data.push_back(ombrel::json::write(boost::json::value((*e)->data)));
    }
    EXPECT_EQ(
        data,
        (std::vector<std::string>{
            "{}",
            R"({"node_id":"a","status":"running","error_message":null,"execution_time":null})",
            R"({"node_id":"a","status":"failed","error_message":"it broke","execution_time":0.25})",
            R"({"total_execution_time":2.5})",
            R"({"error_message":"it broke"})",
        }));
}

TEST_F(EventManagerTest, EverySubscriberOfAWorkflowGetsEveryEventInOrder) {
    auto first = subscribe("w1");
    auto second = subscribe("w1");
    auto other = subscribe("w2");
    // The count is per workflow: the subscriber of w2 does not add to it.
    EXPECT_EQ(manager_.get_subscriber_count("w1"), 2u);
    run([&]() -> awaitable<void> {
        co_await manager_.publish_workflow_started("w1");
        co_await manager_.publish_node_status_change("w1", "a", "running");
        co_await manager_.publish_node_status_change("w1", "a", "completed", std::nullopt, 0.1);
        co_await manager_.publish_workflow_completed("w1", 0.2);
    }());
    const std::vector<std::string> expected = {"workflow_started w1", "node_status_changed a",
                                               "node_status_changed a", "workflow_completed w1"};
    EXPECT_EQ(drain(*first), expected);
    EXPECT_EQ(drain(*second), expected);
    // The third queue shows that events are routed by workflow id and not sent to each queue of
    // the manager.
    EXPECT_TRUE(drain(*other).empty());
}

TEST_F(EventManagerTest, IdleSubscriberKeepsTheFirstHundredWhileAReaderGetsAll) {
    auto idle = subscribe("w");
    auto reader = subscribe("w");
    std::vector<std::string> read;
    run([&]() -> awaitable<void> {
        for (int i = 0; i < 150; ++i) {
            co_await manager_.publish_node_status_change("w", std::to_string(i), "running");
            // The reader takes each event before the next is published, so its queue never fills,
            // while the idle one beside it runs full. The ten seconds are a limit for a failing
            // test; an event already queued is returned without that wait.
            auto e = co_await reader->receive_for(10s);
            read.push_back(std::string((*e)->data.at("node_id").as_string()));
        }
    }());
    ASSERT_EQ(read.size(), 150u);
    EXPECT_EQ(read.back(), "149");
    auto kept = drain(*idle);
    // With a limit of 100, events 0 to 99 stay and 100 to 149 are dropped for this queue. A full
    // queue refuses the new event and keeps the old ones, which the first and last entries prove.
    ASSERT_EQ(kept.size(), SUBSCRIPTION_QUEUE_SIZE);
    EXPECT_EQ(kept.front(), "node_status_changed 0");
    EXPECT_EQ(kept.back(), "node_status_changed 99");

    // Room again once it has taken some out.
    run(manager_.publish_workflow_completed("w", 1.0));
    // Being full has no lasting effect: the subscriber is still registered, and the event
    // published after the drain arrives alone, without any of the 50 dropped ones.
    EXPECT_EQ(drain(*idle), std::vector<std::string>{"workflow_completed w"});
}

// An event and its SSE text are made once, however many subscribe: 1 000 subscribers receive the
// very same object, and each loses events for itself alone. The even ones read after every
// event; the odd ones never do until the end.
TEST_F(EventManagerTest, OneSharedTextReachesAThousandSubscribersWithTheLossRuleIntact) {
    constexpr int subscribers = 1000;
    constexpr int published = 150;
    std::vector<EventQueuePtr> queues;
    for (int i = 0; i < subscribers; ++i) queues.push_back(subscribe("w"));
    std::vector<std::vector<EventPtr>> got(subscribers);
    // Stores the shared pointers themselves, so that identity can be compared after the queues are
    // empty.
    auto take = [&](int i) {
        while (auto e = queues[i]->try_receive()) got[i].push_back(*e);
    };
    run([&]() -> awaitable<void> {
        for (int n = 0; n < published; ++n) {
            co_await manager_.publish_node_status_change("w", std::to_string(n), "running");
            // Emptying the even queues inside the publishing coroutine keeps them far below the
            // limit, whatever the odd ones do.
            for (int i = 0; i < subscribers; i += 2) take(i);
        }
    }());
    for (int i = 1; i < subscribers; i += 2) take(i);

    ASSERT_EQ(got[0].size(), static_cast<std::size_t>(published));
    for (int n = 0; n < published; ++n) {
        EXPECT_EQ(got[0][n]->data.at("node_id").as_string(), std::to_string(n));
        // The text kept in the event must equal a fresh rendering of it.
        EXPECT_EQ(got[0][n]->sse_message, to_sse_message(*got[0][n]));
    }
    for (int i = 0; i < subscribers; ++i) {
        // Even subscribers hold 150 events and odd ones 100. As the odd ones kept the first 100,
        // event n has the same index in both lists, and the pointers can be compared place by
        // place.
        const std::size_t kept = i % 2 == 0 ? published : SUBSCRIPTION_QUEUE_SIZE;
        ASSERT_EQ(got[i].size(), kept) << "subscriber " << i;
        for (std::size_t n = 0; n < kept; ++n)
            ASSERT_EQ(got[i][n].get(), got[0][n].get()) << "subscriber " << i << ", event " << n;
    }
}

// Queues whose consumers run on other loops (streams on I/O threads) are handed each event once
// per loop; each queue still gets the events in order, as the one shared object, and loses
// events for itself alone. Readers (even subscribers) take what comes; the odd ones never read.
TEST(EventManagerAcrossLoops, OneSharedTextReachesAThousandQueuesOnFourLoopsWithTheLossRuleIntact) {
    constexpr int subscribers = 1000;
    constexpr int loops = 4;
    constexpr int published = 150;
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    boost::asio::io_context state;
    std::vector<std::unique_ptr<boost::asio::io_context>> consumers;
    // A consumer loop has nothing to do at first; without a guard its run() would return at once
    // and its thread would end before a queue used it.
    std::vector<Guard> guards;
    std::vector<std::thread> threads;
    for (int l = 0; l < loops; ++l) {
        consumers.push_back(std::make_unique<boost::asio::io_context>());
        guards.push_back(boost::asio::make_work_guard(*consumers.back()));
        threads.emplace_back([&io = *consumers.back()] { io.run(); });
    }
    // Subscriber i belongs to loop i % 4, which gives 250 queues to each loop. Four being even,
    // the readers are on loops 0 and 2 and the silent queues on loops 1 and 3.
    const auto loop_of = [&](int i) -> boost::asio::io_context& { return *consumers[i % loops]; };
    // Runs `work` on every consumer loop once all that was handed to them before has run,
    // including what that woke on the same loop.
    const auto on_each_loop_after_all = [&](auto work) {
        std::vector<std::future<void>> done;
        for (int l = 0; l < loops; ++l) {
            auto promise = std::make_shared<std::promise<void>>();
            done.push_back(promise->get_future());
            boost::asio::post(*consumers[l], [&, l, promise] {
                // Posted twice on purpose. The first handler runs behind what was handed over
                // before, and that may have queued wake-ups in the meantime; the second post goes
                // behind those too.
                boost::asio::post(*consumers[l], [&, l, promise] {
                    work(l);
                    promise->set_value();
                });
            });
        }
        // Waiting here keeps `work`, captured by reference, alive until the loops are done with
        // it. It also orders their writes before the caller's reads, so `got` needs no lock.
        for (auto& d : done) d.get();
    };
    // The fixture's `run` for a separate loop: `state` runs in the test's thread, and only while a
    // coroutine is being finished, whereas the consumer loops run all the time.
    const auto run_on_state = [&](awaitable<void> a) {
        auto f = boost::asio::co_spawn(state, std::move(a), boost::asio::use_future);
        state.run();
        state.restart();
        f.get();
    };

    EventManager manager;
    std::vector<EventQueuePtr> queues(subscribers);
    run_on_state([&]() -> awaitable<void> {
        for (int i = 0; i < subscribers; ++i)
            queues[i] = co_await manager.subscribe("w", loop_of(i).get_executor());
    }());
    EXPECT_EQ(manager.get_subscriber_count("w"), static_cast<std::size_t>(subscribers));
    // Sized before the readers start and never resized, because each reader holds a reference to
    // its own element.
    std::vector<std::vector<EventPtr>> got(subscribers);
    for (int i = 0; i < subscribers; i += 2)
        boost::asio::co_spawn(
            loop_of(i),
            [q = queues[i], &mine = got[i]]() -> awaitable<void> {
                for (;;) {
                    auto e = co_await q->receive_for(1h);
                    // One wake-up may stand for several events, so the reader empties the queue
                    // before it waits again. An hour that passes without an event gives an empty
                    // result, and the outer loop simply waits once more.
                    for (; e; e = q->try_receive()) mine.push_back(*e);
                }
            },
            [](std::exception_ptr) {});  // ends with eof when its queue closes
    // Without this barrier publishing could begin before the readers wait, and a slow start could
    // cost them events.
    on_each_loop_after_all([](int) {});  // every reader is parked

    run_on_state([&]() -> awaitable<void> {
        for (int n = 0; n < published; ++n)
            co_await manager.publish_node_status_change("w", std::to_string(n), "running");
    }());
    on_each_loop_after_all([&](int l) {
        // Stepping by the number of loops from l visits the queues of this loop: l = 1 gives 1, 5,
        // 9 and so on. Each queue is therefore read and closed on the loop its consumer belongs
        // to.
        for (int i = l; i < subscribers; i += loops) {
            if (i % 2 == 1)
                while (auto e = queues[i]->try_receive()) got[i].push_back(*e);
            // Closed after the odd queues have been emptied. For a waiting reader the close is
            // what ends its endless loop, by an exception that the completion handler drops.
            queues[i]->close();
        }
    });

    ASSERT_EQ(got[0].size(), static_cast<std::size_t>(published));
    for (int n = 0; n < published; ++n) {
        EXPECT_EQ(got[0][n]->data.at("node_id").as_string(), std::to_string(n));
        EXPECT_EQ(got[0][n]->sse_message, to_sse_message(*got[0][n]));
    }
    for (int i = 0; i < subscribers; ++i) {
        const std::size_t kept = i % 2 == 0 ? published : SUBSCRIPTION_QUEUE_SIZE;
        ASSERT_EQ(got[i].size(), kept) << "subscriber " << i;
        // Subscriber 0 on loop 0 is the reference for the other loops too, so equal pointers mean
        // that crossing to another thread did not copy the event.
        for (std::size_t n = 0; n < kept; ++n)
            ASSERT_EQ(got[i][n].get(), got[0][n].get()) << "subscriber " << i << ", event " << n;
    }

    run_on_state([&]() -> awaitable<void> {
        // A closed queue is still registered until it is unsubscribed; when the last one has gone,
        // the workflow's own entry must be gone as well.
        for (int i = 0; i < subscribers; ++i) co_await manager.unsubscribe("w", queues[i]);
    }());
    EXPECT_EQ(manager.workflow_count(), 0u);
    // Without the guards each run() returns once its loop is out of work, so the joins below can
    // finish.
    guards.clear();  // the readers have ended with their closed queues
    for (auto& t : threads) t.join();
}

TEST_F(EventManagerTest, StreamWaitingWithTimeOutWakesOnPublish) {
    auto q = subscribe("w");
    auto got = run([&]() -> awaitable<std::optional<EventPtr>> {
        // Nothing has been published yet, so the wait ends by time-out with an empty result and
        // not an exception. The queue must remain usable for the next wait.
        auto nothing = co_await q->receive_for(1ms);
        EXPECT_FALSE(nothing);
        boost::asio::co_spawn(io_, manager_.publish_workflow_started("w"), boost::asio::detached);
        // The publisher runs on the same loop while this coroutine waits. The minute is an upper
        // limit: the event ends the wait early.
        co_return co_await q->receive_for(60s);
    }());
    ASSERT_TRUE(got);
    // "event: " has 7 characters, "workflow_started" 16 and the line end one, 24 together.
    EXPECT_EQ(to_sse_message(**got).substr(0, 24), "event: workflow_started\n");
}

TEST_F(EventManagerTest, UnsubscribeRemovesTheEntryAndIsHarmlessTwice) {
    auto a = subscribe("w");
    auto b = subscribe("w");
    run(manager_.unsubscribe("w", a));
    EXPECT_EQ(manager_.get_subscriber_count("w"), 1u);
    run(manager_.unsubscribe("w", b));
    EXPECT_EQ(manager_.get_subscriber_count("w"), 0u);
    // The entry for the workflow goes with its last subscriber, so finished workflows do not pile
    // up in the manager.
    EXPECT_EQ(manager_.workflow_count(), 0u);
    // A queue already removed and a workflow never seen are both ignored, and neither call may
    // create an entry. Clean-up code can thus unsubscribe without asking first.
    run(manager_.unsubscribe("w", b));
    run(manager_.unsubscribe("never", a));
    EXPECT_EQ(manager_.workflow_count(), 0u);

    run(manager_.publish_workflow_started("w"));
    EXPECT_FALSE(b->try_receive());  // no longer delivered to
}

TEST_F(EventManagerTest, PublishingWithoutSubscribersChangesNothing) {
    run(manager_.publish_workflow_started("nobody"));
    run(manager_.publish_node_status_change("nobody", "n", "running"));
    // Neither publishing nor asking for the count may leave an entry behind for a workflow without
    // subscribers.
    EXPECT_EQ(manager_.get_subscriber_count("nobody"), 0u);
    EXPECT_EQ(manager_.workflow_count(), 0u);
}

TEST_F(EventManagerTest, CancelledStreamStillUnsubscribes) {
    // The stream pattern: wait with a time-out until cancelled, then unsubscribe.
    boost::asio::cancellation_signal cancel;
    bool cleaned = false;
    boost::asio::co_spawn(
        io_,
        [&]() -> awaitable<void> {
            auto q = co_await manager_.subscribe("w");
            try {
                // A time-out returns an empty result and the loop goes on; cancellation throws,
                // which is the one way out.
                for (;;) co_await q->receive_for(30s);
            } catch (const boost::system::system_error&) {
            }
            // The cancelled state would otherwise stay with the coroutine and make the next
            // co_await throw, so that unsubscribe would never run. The clean-up stands after the
            // try block because co_await is not allowed inside a catch handler.
            co_await boost::asio::this_coro::reset_cancellation_state();
            co_await manager_.unsubscribe("w", q);
            cleaned = true;
        },
        boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::detached));
    // poll() runs what is ready and returns with the stream parked in its wait. run() would not
    // come back, since the stream starts a new wait after each time-out.
    io_.poll();
    EXPECT_EQ(manager_.get_subscriber_count("w"), 1u);
    cancel.emit(boost::asio::cancellation_type::terminal);
    // The signal merely queues the end of the wait; running the loop lets the coroutine
    // unsubscribe and finish, after which no work is left.
    io_.run();
    EXPECT_TRUE(cleaned);
    EXPECT_EQ(manager_.get_subscriber_count("w"), 0u);
}

namespace {

// Keeps what the manager hands over, and on which executor it was started.
class RecordingRelay : public EventRelay {
  public:
    void start(boost::asio::any_io_executor executor) override {
        ++starts;
        started_on = std::move(executor);
    }
    void send(const WorkflowEvent& event) override {
        // Type and workflow id are enough to tell the events of these tests apart, so the data is
        // not recorded.
        sent.push_back(std::string(to_string(event.event_type)) + " " + event.workflow_id);
    }
    void stop() override { ++stops; }
    int starts = 0;
    int stops = 0;
    std::optional<boost::asio::any_io_executor> started_on;
    std::vector<std::string> sent;
};

}  // namespace

TEST_F(EventManagerTest, TheRelayGetsLocalEventsAndDeliveredOnesStayLocal) {
    auto relay = std::make_shared<RecordingRelay>();
    manager_.set_relay(relay);
    // Published with nobody subscribed here: the other instances may have subscribers.
    run(manager_.publish_workflow_started("w"));
    auto q = subscribe("w");
    run(manager_.publish_workflow_completed("w", 1.5));
    // deliver stands for an event that came from another instance: it must reach the local queue
    // but not the relay, or instances would send it back and forth.
    run(manager_.deliver(make_event(EventType::WORKFLOW_FAILED, "w", {{"error_message", "x"}})));
    EXPECT_EQ(relay->starts, 1);
    ASSERT_TRUE(relay->started_on);
    // set_relay is given no executor, so the relay has to be started by a later call that runs on
    // the loop, and just once over the calls above.
    EXPECT_TRUE(*relay->started_on == io_.get_executor());
    EXPECT_EQ(relay->sent,
              (std::vector<std::string>{"workflow_started w", "workflow_completed w"}));
    // workflow_started is missing because the queue was subscribed after it; workflow_failed is
    // here although the relay never saw it.
    EXPECT_EQ(drain(*q), (std::vector<std::string>{"workflow_completed w", "workflow_failed w"}));

    // Once stopped, the relay gets nothing more and events stay here.
    manager_.stop_relay();
    // Stopping again must do nothing: the relay's count stays at 1 below.
    manager_.stop_relay();
    run(manager_.publish_workflow_started("w"));
    EXPECT_EQ(relay->stops, 1);
    EXPECT_EQ(relay->sent.size(), 2u);
    EXPECT_EQ(drain(*q), (std::vector<std::string>{"workflow_started w"}));
}

TEST_F(EventManagerTest, ARelayNeverStartedIsNotStopped) {
    auto relay = std::make_shared<RecordingRelay>();
    manager_.set_relay(relay);
    // No event or subscription came between, so the relay was never started, and stop() must not
    // be called without a start() before it.
    manager_.stop_relay();
    EXPECT_EQ(relay->starts, 0);
    EXPECT_EQ(relay->stops, 0);
}

TEST(EventManagerInstance, OneForTheProcess) {
    // Comparing addresses shows that both calls return the same object and not equal copies.
    EXPECT_EQ(&get_event_manager(), &get_event_manager());
}
