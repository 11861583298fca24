#include "tulmex_ombrel/api/workflow_events.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <utility>
#include <vector>

#include "eventually.hpp"
#include "platform/async/task_group.hpp"
#include "platform/support/clock.hpp"
#include "socket_io.hpp"
#include "stream_test_client.hpp"
#include "text_match.hpp"
#include "tulmex_ombrel/events/event_manager.hpp"
#include "workflow_api_fixture.hpp"

namespace ombrel::api::testing {
namespace {

using ombrel::testing::eventually;
using ombrel::testing::StreamClient;
using namespace std::chrono_literals;

class EventsApi : public WorkflowApi {
  protected:
    void TearDown() override { set_sse_keepalive_interval(30s); }

    std::string events_path(const std::string& wf) {
        return "/workflows/" + encode(wf) + "/events";
    }

    // A stream that has said ": connected", so its subscription exists.
    std::unique_ptr<StreamClient> open_stream(const std::string& wf) {
        auto stream = std::make_unique<StreamClient>(server_->port(), events_path(wf));
        EXPECT_EQ(stream->status(), 200);
        EXPECT_EQ(stream->next_chunk(), ": connected\n\n");
        return stream;
    }

    static std::size_t subscribers_of(const std::string& wf) {
        return on_loop([wf]() -> asio::awaitable<std::size_t> {
            co_return events::get_event_manager().get_subscriber_count(wf);
        });
    }

    HttpResult subscriber_route(const std::string& wf) {
        return client_.get(events_path(wf) + "/subscribers");
    }
};

// One SSE message: its event line, its data line parsed, and the data line as sent.
struct Message {
    std::string event;
    bj::value data;
    std::string data_line;
};

Message parse_message(const std::string& chunk) {
    const auto m = ombrel::testing::match_whole(chunk, "event: ([a-z_]+)\ndata: ([^\n]*)\n\n");
    EXPECT_TRUE(m) << chunk;
    if (!m) return {};
    return {(*m)[1], bj::parse((*m)[2]), (*m)[2]};
}

TEST_F(EventsApi, AnAbsentWorkflowHasNoStreamAndNoSubscription) {
    StreamClient stream(server_->port(), events_path("gone \xc3\xa9"));
    EXPECT_EQ(stream.status(), 404);
    HttpResult count = subscriber_route("gone \xc3\xa9");
    EXPECT_EQ(count.status, 404);
    EXPECT_EQ(count.json(), detail("Workflow 'gone \xc3\xa9' not found"));
    EXPECT_EQ(subscribers_of("gone \xc3\xa9"), 0u);
}

// The messages a stream opened before a run of A -> B -> C receives, in either mode, for a run
// that succeeds and for one whose middle node fails (with a message that needs escaping).
TEST_F(EventsApi, AStreamCarriesEveryEventOfARunInOrder) {
    struct Case {
        const char* parallel;
        bool fail;
    };
    for (const Case c : {Case{"true", false}, Case{"false", false}, Case{"true", true}}) {
        SCOPED_TRACE(std::string(c.parallel) + (c.fail ? " failing" : ""));
        const std::string wf = create_workflow();
        const auto ids = chain(wf);
        std::map<std::string, std::string> letter{{ids[0], "A"}, {ids[1], "B"}, {ids[2], "C"}};
        const std::string failure = "B broke\nbadly \xc3\xa9";
        if (c.fail) {
            HttpResult failing =
                patch(node_path(wf, ids[1]), bj::object{{"config", {{"fail_message", failure}}}});
            ASSERT_EQ(failing.status, 200);
        }

        auto stream = open_stream(wf);
        EXPECT_EQ(stream->header("Content-Type"), "text/event-stream; charset=utf-8");
        EXPECT_EQ(stream->header("Cache-Control"), "no-cache");
        EXPECT_EQ(stream->header("Connection"), "keep-alive");
        EXPECT_EQ(stream->header("X-Accel-Buffering"), "no");
        EXPECT_EQ(subscriber_route(wf).json(),
                  (bj::object{{"workflow_id", wf}, {"subscriber_count", 1}}));

        HttpResult run =
            client_.post_json("/workflows/" + wf + "/execute?parallel=" + c.parallel, nullptr);
        EXPECT_EQ(run.status, c.fail ? 500 : 200) << run.body;

        const std::vector<std::string> expected =
            c.fail ? std::vector<std::string>{"workflow_started", "A running", "A completed",
                                              "B running",        "B failed",  "workflow_failed"}
                   : std::vector<std::string>{
                         "workflow_started", "A running", "A completed", "B running",
                         "B completed",      "C running", "C completed", "workflow_completed"};
        std::vector<std::string> seen;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            auto chunk = stream->next_chunk();
            ASSERT_TRUE(chunk) << "after " << seen.size() << " messages";
            Message m = parse_message(*chunk);
            const bj::object& event = m.data.as_object();
            std::vector<std::string> members;
            for (const auto& member : event) members.emplace_back(member.key());
            EXPECT_EQ(members,
                      (std::vector<std::string>{"event_type", "workflow_id", "timestamp", "data"}));
            EXPECT_EQ(text(event.at("event_type")), m.event);
            EXPECT_EQ(text(event.at("workflow_id")), wf);
            EXPECT_TRUE(parse_iso_text(event.at("timestamp").as_string()));
            // The SSE text: a blank after each separator, ASCII only.
            EXPECT_TRUE(m.data_line.starts_with(R"({"event_type": ")")) << m.data_line;
            for (unsigned char ch : m.data_line) EXPECT_LT(ch, 0x80);

            const bj::object& data = event.at("data").as_object();
            if (m.event == "node_status_changed") {
                const std::string status = text(data.at("status"));
                seen.push_back(letter[text(data.at("node_id"))] + " " + status);
                EXPECT_EQ(data.at("execution_time").is_null(), status == "running");
                if (status == "failed") {
                    EXPECT_EQ(text(data.at("error_message")), failure);
                    EXPECT_NE(m.data_line.find(R"("error_message": "B broke\nbadly \u00e9")"),
                              std::string::npos)
                        << m.data_line;
                } else {
                    EXPECT_TRUE(data.at("error_message").is_null());
                }
            } else {
                seen.push_back(m.event);
                if (m.event == "workflow_started") {
                    EXPECT_TRUE(data.empty());
                } else if (m.event == "workflow_completed") {
                    EXPECT_TRUE(data.at("total_execution_time").is_double());
                } else {
                    EXPECT_EQ(text(data.at("error_message")), failure);
                }
            }
        }
        EXPECT_EQ(seen, expected);
        // The stream does not end with the run.
        EXPECT_FALSE(stream->next_chunk(200ms));
    }
}

TEST_F(EventsApi, AnIdleStreamSendsKeepalives) {
    set_sse_keepalive_interval(50ms);
    const std::string wf = create_workflow();
    auto stream = open_stream(wf);
    EXPECT_EQ(stream->next_chunk(), ": keepalive\n\n");
    EXPECT_EQ(stream->next_chunk(), ": keepalive\n\n");
    // An event between keepalives is delivered as it comes.
    const std::string id = add_node(wf, "test_source", {{"name", "s"}});
    ASSERT_EQ(client_.post_json(node_path(wf, id, "/execute"), nullptr).status, 200);
    std::vector<std::string> events;
    while (events.size() < 2) {
        auto chunk = stream->next_chunk();
        ASSERT_TRUE(chunk);
        if (*chunk != ": keepalive\n\n") events.push_back(parse_message(*chunk).event);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"node_status_changed", "node_status_changed"}));
}

TEST_F(EventsApi, SubscriberCountsFollowStreamsThatComeAndGo) {
    const std::string wf = create_workflow();
    EXPECT_EQ(subscriber_route(wf).json().at("subscriber_count"), 0);
    auto first = open_stream(wf);
    auto second = open_stream(wf);
    EXPECT_EQ(subscriber_route(wf).json().at("subscriber_count"), 2);

    first->disconnect();
    EXPECT_TRUE(eventually([&] { return subscribers_of(wf) == 1; }));
    EXPECT_EQ(subscriber_route(wf).json().at("subscriber_count"), 1);
    second->disconnect();
    EXPECT_TRUE(eventually([&] { return subscribers_of(wf) == 0; }));
    EXPECT_EQ(subscriber_route(wf).json().at("subscriber_count"), 0);
}

TEST_F(EventsApi, DeletingTheWorkflowLeavesItsStreamOpen) {
    set_sse_keepalive_interval(50ms);
    const std::string wf = create_workflow();
    auto stream = open_stream(wf);
    ASSERT_EQ(client_.del("/workflows/" + wf).status, 204);
    HttpResult count = subscriber_route(wf);
    EXPECT_EQ(count.status, 404);
    EXPECT_EQ(count.json(), detail("Workflow '" + wf + "' not found"));
    EXPECT_EQ(stream->next_chunk(), ": keepalive\n\n");
    EXPECT_EQ(subscribers_of(wf), 1u);
    stream->disconnect();
    EXPECT_TRUE(eventually([&] { return subscribers_of(wf) == 0; }));
}

// Stopping the server ends a stream with its final chunk, after whole messages only: a stream
// that waits for events, and one that is still sending a burst far larger than the socket
// buffers hold when the stop comes.
TEST_F(EventsApi, StoppingTheServerEndsStreamsAndTheirSubscriptions) {
    const std::string bulk(256 * 1024, 'x');
    for (const int burst : {0, 64}) {
        SCOPED_TRACE(burst);
        auto app = make_workflow_app();
        auto server = std::make_unique<ombrel::testing::TestServer>(*app);
        std::string wf;
        {
            ombrel::testing::HttpTestClient client(server->port());
            HttpResult r = client.post_json("/workflows/", bj::object{{"name", "stopping"}});
            ASSERT_EQ(r.status, 201);
            wf = text(r.json().at("workflow_id"));
        }
        StreamClient stream(server->port(), events_path(wf));
        ASSERT_EQ(stream.next_chunk(), ": connected\n\n");
        ombrel::testing::run_on_loop(*server, [wf, bulk, burst]() -> asio::awaitable<void> {
            auto& manager = events::get_event_manager();
            for (int i = 0; i < burst; ++i)
                co_await manager.publish_node_status_change(wf, "n" + std::to_string(i), "failed",
                                                            bulk, 1.0);
        });
        // The first message has arrived, so a write of the burst is under way when the stop
        // comes. What follows are whole messages in order (as many as that write held, the
        // stream's loop taking the burst as it arrives), then the final chunk.
        int received = 0;
        if (burst > 0) {
            auto first = stream.next_chunk();
            ASSERT_TRUE(first);
            EXPECT_NE(first->find("\"node_id\": \"n0\""), std::string::npos);
            received = 1;
        }
        server->server().stop();
        while (auto chunk = stream.next_chunk(2s)) {
            ASSERT_LT(received, burst);
            EXPECT_NE(chunk->find("\"node_id\": \"n" + std::to_string(received) + "\""),
                      std::string::npos);
            ++received;
        }
        EXPECT_TRUE(stream.complete());
        server->stop();
        // The loop has ended: the manager can be read from here.
        EXPECT_EQ(events::get_event_manager().get_subscriber_count(wf), 0u);
    }
}

// Twenty concurrent runs of one workflow publish many more events than a queue holds, several
// between two turns of the stream. A client that reads on still receives every one of them.
TEST_F(EventsApi, AReadingClientReceivesEveryEventOfABurstOfRuns) {
    constexpr int runs = 20;
    constexpr int nodes = 5;
    const std::string wf = create_workflow();
    std::string previous;
    for (int i = 0; i < nodes; ++i) {
        const std::string id =
            add_node(wf, i == 0 ? "test_source" : "test_pass", {{"name", "n" + std::to_string(i)}});
        if (i > 0) {
            ASSERT_EQ(connect(wf, previous, id).status, 201);
        }
        previous = id;
    }
    auto stream = open_stream(wf);

    on_loop([wf]() -> asio::awaitable<void> {
        auto graph = co_await get_execution_engine().get_workflow(wf);
        async::TaskGroup group(co_await asio::this_coro::executor);
        for (int i = 0; i < runs; ++i)
            group.add([](std::shared_ptr<workflow::WorkflowGraph> g) -> asio::awaitable<void> {
                co_await g->execute(true);
            }(graph));
        co_await group.run();
    });

    // Runs of one workflow share its nodes, so a node of a later run may answer from its cache.
    std::map<std::string, int> seen;
    const int total = runs * (2 * nodes + 2);
    for (int i = 0; i < total; ++i) {
        auto chunk = stream->next_chunk();
        ASSERT_TRUE(chunk) << "after " << i << " of " << total << " messages";
        Message m = parse_message(*chunk);
        std::string kind = m.event;
        if (m.event == "node_status_changed") {
            const std::string status = text(m.data.at("data").at("status"));
            kind = status == "running" ? "running" : "done";
        }
        ++seen[kind];
    }
    EXPECT_EQ(seen, (std::map<std::string, int>{{"done", runs * nodes},
                                                {"running", runs * nodes},
                                                {"workflow_completed", runs},
                                                {"workflow_started", runs}}));
    EXPECT_FALSE(stream->next_chunk(200ms));
}

// A client that stops reading loses the events beyond what its queue (100) and the socket
// buffers hold; a client that reads on receives every one of them.
TEST_F(EventsApi, AClientThatStopsReadingLosesEventsForItselfAlone) {
    const std::string wf = create_workflow();
    // The stalled client: a small receive buffer, set before connecting, and no reads.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server_->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ombrel::testing::socket_io::send_all(
        fd, ombrel::testing::socket_io::request_text("GET", events_path(wf), "", {}));
    auto reader = open_stream(wf);
    ASSERT_TRUE(eventually([&] { return subscribers_of(wf) == 2; }));

    // Large events, so that these overflow what the kernel buffers for the stalled socket.
    // Published in batches well below a queue's room; the reading client reads each batch
    // before the next is published, so only the stalled client's queue can fill.
    constexpr int total = 1500;
    constexpr int batch = 50;
    const std::string bulk(8 * 1024, 'x');
    for (int first = 0; first < total; first += batch) {
        on_loop([wf, bulk, first]() -> asio::awaitable<void> {
            auto& manager = events::get_event_manager();
            for (int i = first; i < first + batch; ++i)
                co_await manager.publish_node_status_change(wf, "n" + std::to_string(i), "failed",
                                                            bulk, 1.0);
        });
        for (int i = first; i < first + batch; ++i) {
            auto chunk = reader->next_chunk();
            ASSERT_TRUE(chunk) << "event " << i;
            const std::string id = "\"node_id\": \"n" + std::to_string(i) + "\"";
            ASSERT_NE(chunk->find(id), std::string::npos) << "event " << i;
        }
    }

    // What the stalled client gets once it reads: its events in order, with a gap.
    std::string raw;
    const auto quiet = 300ms;
    while (ombrel::testing::socket_io::receive(
               fd, raw, ombrel::testing::socket_io::Clock::now() + quiet) > 0) {
    }
    ::close(fd);
    std::vector<int> got;
    const std::string marker = "\"node_id\": \"n";
    for (auto at = raw.find(marker); at != std::string::npos; at = raw.find(marker, at + 1))
        got.push_back(std::stoi(raw.substr(at + marker.size(), 8)));
    ASSERT_FALSE(got.empty());
    EXPECT_LT(got.size(), static_cast<std::size_t>(total));
    EXPECT_GE(got.size(), events::SUBSCRIPTION_QUEUE_SIZE);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
}

// Records what a stream sends; the first gathered write of a stalled one does not return until
// released, as a client that has stopped reading.
class RecordingWriter final : public http::StreamWriter {
  public:
    RecordingWriter(asio::any_io_executor ex, bool stalled) : gate_(ex), stalled_(stalled) {
        gate_.expires_at(asio::steady_timer::time_point::max());
    }
    asio::awaitable<void> write(std::string piece) override {
        comments.push_back(std::move(piece));
        co_return;
    }
    asio::awaitable<void> write_all(std::vector<http::SharedPiece> pieces) override {
        messages.insert(messages.end(), pieces.begin(), pieces.end());
        if (std::exchange(stalled_, false))
            co_await gate_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    void release() { gate_.cancel(); }

    std::vector<std::string> comments;
    std::vector<http::SharedPiece> messages;

  private:
    asio::steady_timer gate_;
    bool stalled_;
};

// Each event's text is made once: a thousand streams send the very same text, and a stream
// whose client stalls loses events for itself alone, beyond the 100 its queue holds.
TEST(SharedEventText, OneTextPerEventReachesAThousandStreamsWithTheLossRuleIntact) {
    constexpr std::size_t streams = 1000;
    constexpr int published = 150;
    const std::string wf = "workflow_shared_text";
    asio::io_context io;
    auto& manager = events::get_event_manager();
    std::vector<std::unique_ptr<RecordingWriter>> writers;
    std::vector<asio::cancellation_signal> cancels(streams);
    std::size_t ended = 0;
    for (std::size_t i = 0; i < streams; ++i) {
        writers.push_back(std::make_unique<RecordingWriter>(io.get_executor(), i % 10 == 9));
        asio::co_spawn(io, stream_workflow_events(manager, io.get_executor(), wf, *writers.back()),
                       asio::bind_cancellation_slot(cancels[i].slot(),
                                                    [&ended](std::exception_ptr) { ++ended; }));
    }
    io.poll();
    ASSERT_EQ(manager.get_subscriber_count(wf), streams);
    auto publish = [&](int n) {
        asio::co_spawn(io, manager.publish_node_status_change(wf, fmt::format("n{}", n), "running"),
                       asio::detached);
        io.poll();  // every reading stream sends it before the next comes
    };
    for (int n = 0; n < published; ++n) publish(n);
    for (auto& w : writers) w->release();
    io.poll();

    const auto& first = writers.front()->messages;
    ASSERT_EQ(first.size(), static_cast<std::size_t>(published));
    for (int n = 0; n < published; ++n) {
        Message m = parse_message(*first[n]);
        EXPECT_EQ(m.event, "node_status_changed");
        EXPECT_EQ(m.data.at("data").at("node_id").as_string(), fmt::format("n{}", n));
    }
    for (std::size_t i = 0; i < streams; ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        const auto& got = writers[i]->messages;
        EXPECT_EQ(writers[i]->comments, std::vector<std::string>{": connected\n\n"});
        // A stalled stream sent the first event, then what its queue held: 100 more.
        const std::size_t kept =
            i % 10 == 9 ? 1 + events::SUBSCRIPTION_QUEUE_SIZE : static_cast<std::size_t>(published);
        ASSERT_EQ(got.size(), kept);
        for (std::size_t n = 0; n < kept; ++n) ASSERT_EQ(got[n].get(), first[n].get()) << n;
    }

    for (auto& c : cancels) c.emit(asio::cancellation_type::terminal);
    io.poll();
    EXPECT_EQ(ended, streams);
    EXPECT_EQ(manager.get_subscriber_count(wf), 0u);
}

}  // namespace
}  // namespace ombrel::api::testing
