// The server itself: limits, malformed requests, binding, the connection cap, streaming and
// stopping.
#include "platform/http/server.hpp"

#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "eventually.hpp"
#include "sample_app.hpp"
#include "socket_io.hpp"
#include "stream_test_client.hpp"
#include "test_server.hpp"

namespace ombrel::http {
namespace {

namespace socket_io = testing::socket_io;
using testing::eventually;
using testing::HttpResult;
using testing::HttpTestClient;
using testing::StreamClient;
using testing::TestServer;
using namespace std::chrono_literals;

// Runs servers on the loopback address around the sample application and checks both what clients
// see on the wire and what the handlers leave in the probe. The fixture is built anew for a test,
// so counters and stop hooks do not carry over to the next one. A typical test adjusts
// ServerOptions, starts a TestServer, talks to it through HttpTestClient, StreamClient or a
// RawConnection, and then reads the probe. Handlers run on the server's threads, so a check that
// depends on their progress first waits with eventually(), for an answer, or for stop() to return.
class ServerTest : public ::testing::Test {
  protected:
    // Declared before app because members are initialized in this order and make_app() takes the
    // probe. The test and the handlers share this one object, which is why its fields are atomic.
    std::shared_ptr<sample::Probe> probe = std::make_shared<sample::Probe>();
    std::unique_ptr<Application> app = sample::make_app(probe);
};

// Handlers that touch state run on the state loop, the thread of run(); stateless ones answer
// on the connection's I/O thread, which with one I/O thread is the state loop itself.
TEST_F(ServerTest, HandlersRunOnTheStateLoopAndStatelessOnesOnTheConnectionsThread) {
    for (const std::size_t threads : {1, 3}) {
        SCOPED_TRACE(threads);
        ServerOptions options = testing::test_server_options();
        options.io_threads = threads;
        TestServer server(*app, options);
        HttpTestClient client = server.client();
        EXPECT_EQ(client.get("/threads/state").status, 204);
        // The handler notes its thread before it answers, so once get() has returned the probe can
        // be read without waiting.
        EXPECT_EQ(client.get("/threads/stateless").status, 204);
        EXPECT_EQ(probe->state_thread.load(), server.loop_thread());
        if (threads == 1)
            EXPECT_EQ(probe->stateless_thread.load(), server.loop_thread());
        else
            EXPECT_NE(probe->stateless_thread.load(), server.loop_thread());
    }
}

TEST_F(ServerTest, OversizedHeadersAnswer431AndOversizedBodies413) {
    ServerOptions options = testing::test_server_options();
    // Both limits are set low so that small inputs cross them: a 4000 byte header value against
    // 1024, then a 5000 byte body against 1000. The last request, with a 12 byte body, passes
    // both.
    options.header_limit = 1024;
    options.body_limit = 1000;
    TestServer server(*app, options);
    HttpTestClient client = server.client();

    HttpResult r = client.request("GET", "/health", {}, {{"X-Big", std::string(4000, 'x')}});
    EXPECT_EQ(r.status, 431);
    EXPECT_EQ(r.json().at("detail"), "Request header fields too large (limit: 1024 bytes)");
    // The server gives up on the connection after a 431. The same client object goes on to the
    // next request, which therefore travels over a new connection.
    EXPECT_TRUE(r.closed);

    r = client.send_text("POST", "/items/", std::string(5000, ' '));
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.json().at("detail"), "Request body too large (limit: 1000 bytes)");

    // Within the limits all is well.
    r = client.send_text("POST", "/items/", R"({"name":"n"})");
    EXPECT_EQ(r.status, 201);
}

TEST_F(ServerTest, MalformedRequestAnswers400AndServerGoesOn) {
    TestServer server(*app);
    HttpTestClient client = server.client();
    // Two different faults: a header line without a colon, then a request target that does not
    // begin with a slash. The closing /health request shows that neither harms later connections.
    std::string answer = client.raw_exchange("GET /health HTTP/1.1\r\nBad Header\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
    answer = client.raw_exchange("GET health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
    EXPECT_EQ(client.get("/health").status, 200);
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
    TestServer server(*app);
    std::string answer = server.client().raw_exchange(
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        "GET /items/a HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    auto first = answer.find(R"({"status":"healthy"})");
    auto second = answer.find(R"({"item_id":"a"})");
    // Both searches must be checked for npos before the order is compared: npos is the largest
    // value, so a missing second answer would still satisfy first < second.
    EXPECT_NE(first, std::string::npos) << answer;
    EXPECT_NE(second, std::string::npos) << answer;
    EXPECT_LT(first, second);
}

TEST_F(ServerTest, ExpectContinueIsAnsweredBeforeTheBody) {
    TestServer server(*app);
    std::string body = R"({"name":"n"})";
    // The body goes out together with the head, without waiting for the interim answer. The server
    // must still send 100 Continue first and then read the 12 bytes announced by Content-Length.
    std::string answer = server.client().raw_exchange(
        "POST /items/ HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nConnection: "
        "close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n"))
        << answer;
}

TEST_F(ServerTest, AccessLogWritesOneLinePerRequest) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    // spdlog throws when a name is registered twice, so a logger left by earlier code is dropped
    // before the one writing to the ring buffer takes its name.
    spdlog::drop("http.access");
    spdlog::register_logger(std::make_shared<spdlog::logger>("http.access", sink));
    ServerOptions options = testing::test_server_options();
    options.access_log = true;
    options.log_level = "info";
    {
        TestServer server(*app, options);
        HttpTestClient client = server.client();
        client.get("/health");
        client.get("/items/?limit=x");
        // The server is stopped before the sink is read, so the count of lines does not race with
        // one that is still being written.
        server.stop();
        const std::string prefix = "127.0.0.1:";
        auto lines = sink->last_formatted();
        ASSERT_EQ(lines.size(), 2u);
        // The client's port differs from run to run, so the address is matched only up to its
        // colon and the rest of the line separately. The second line shows that a refused request
        // is logged too, with its query string and the 422 caused by limit=x.
        EXPECT_NE(lines[0].find(R"( - "GET /health HTTP/1.1" 200)"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(prefix), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find(R"("GET /items/?limit=x HTTP/1.1" 422)"), std::string::npos)
            << lines[1];
    }
    options.access_log = false;
    {
        TestServer server(*app, options);
        server.client().get("/health");
    }
    // The sink is still registered, and the block above has ended its server, so a count that
    // stays at two means the request made with access_log off wrote nothing.
    EXPECT_EQ(sink->last_formatted().size(), 2u);
    spdlog::drop("http.access");
}

TEST_F(ServerTest, BindFailureNamesTheAddress) {
    TestServer first(*app);
    ServerOptions options = testing::test_server_options();
    // The first server holds the port while the second is built for the same one. Construction
    // lies outside the try block because the conflict is expected from listen(), not from the
    // constructor.
    options.port = first.port();
    Server second(*app, options);
    try {
        second.listen();
        FAIL() << "bound twice";
    } catch (const ServerError& e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(first.port())),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(ServerTest, RefusesUnknownLogLevelAndSeveralWorkers) {
    ServerOptions options = testing::test_server_options();
    // One options object is carried through the whole test. A bad value is put right before the
    // next is tried, so a throw has a single cause, and the EXPECT_NO_THROW in the middle confirms
    // that the values around it are accepted.
    options.log_level = "verbose";
    EXPECT_THROW(Server(*app, options), ServerError);
    options.log_level = "debug";
    options.workers = 2;
    EXPECT_THROW(Server(*app, options), ServerError);
    options.workers = 1;
    EXPECT_NO_THROW(Server(*app, options));
    options.max_connections = 0;
    EXPECT_THROW(Server(*app, options), ServerError);
    options.max_connections = 1;
    options.io_threads = 0;
    EXPECT_THROW(Server(*app, options), ServerError);
}

TEST_F(ServerTest, IdleConnectionIsClosedAfterItsTimeOut) {
    ServerOptions options = testing::test_server_options();
    // The request below completes first, so the 100 ms apply to a kept connection waiting for its
    // next request. The five seconds given to closed_by_server() are only an upper bound for a
    // slow machine.
    options.idle_timeout = 100ms;
    TestServer server(*app, options);
    HttpTestClient client = server.client();
    EXPECT_EQ(client.get("/health").status, 200);
    EXPECT_TRUE(client.closed_by_server(5s));
}

TEST_F(ServerTest, ConnectionsBeyondTheCapWaitUntilOneCloses) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    spdlog::drop("http.server");
    spdlog::register_logger(std::make_shared<spdlog::logger>("http.server", sink));
    ServerOptions options = testing::test_server_options();
    options.max_connections = 2;
    {
        TestServer server(*app, options);
        HttpTestClient first = server.client(), second = server.client();
        EXPECT_EQ(first.get("/health").status, 200);
        EXPECT_EQ(second.get("/health").status, 200);  // both stay open
        // The message comes from the server's side once the second connection fills the cap, which
        // may be after the client has its answer, hence the wait. It also ensures that the cap is
        // reached before the third client tries.
        EXPECT_TRUE(eventually([&] {
            for (const auto& line : sink->last_formatted())
                if (line.find("2 connections open, the most allowed") != std::string::npos)
                    return true;
            return false;
        }));
        HttpTestClient third = server.client();
        // get() blocks until the server takes the connection, so it runs on a thread of its own
        // while this one frees the place. The future is declared after the client it uses, so it
        // is destroyed first and its destructor waits for that thread.
        auto waiting = std::async(std::launch::async, [&] { return third.get("/health"); });
        first.close();  // frees a place: the waiting client is taken at once
        EXPECT_EQ(waiting.get().status, 200);
        EXPECT_EQ(second.get("/health").status, 200);
        // Still one connection for the second client: the place came from the client that closed,
        // not from dropping another open connection.
        EXPECT_EQ(second.connections_opened(), 1);
    }
    spdlog::drop("http.server");
}

TEST_F(ServerTest, StopLetsInFlightRequestsFinish) {
    TestServer server(*app);
    HttpTestClient client = server.client();
    auto slow = std::async(std::launch::async, [&] { return client.get("/items/slow/300"); });
    // Without this wait stop() could come before the request has reached its handler, and there
    // would be nothing in flight to let finish.
    ASSERT_TRUE(eventually([&] { return probe->slow_started == 1; }));
    EXPECT_EQ(server.stop(), StopReason::STOPPED);
    HttpResult r = slow.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"slept":300})");
    EXPECT_TRUE(r.closed);  // no keep-alive once stopping
    // A stopped server no longer accepts connections, so a fresh client fails with an exception
    // and gets no status at all.
    EXPECT_THROW(HttpTestClient(server.port()).get("/health"), std::runtime_error);
}

TEST_F(ServerTest, StopCutsRequestsThatOutlastTheGracePeriod) {
    ServerOptions options = testing::test_server_options();
    options.graceful_timeout = 100ms;
    TestServer server(*app, options);
    HttpTestClient idle = server.client();
    EXPECT_EQ(idle.get("/health").status, 200);  // a kept connection, idle at stop
    HttpTestClient client = server.client();
    auto slow = std::async(std::launch::async, [&] { return client.get("/items/slow/60000"); });
    ASSERT_TRUE(eventually([&] { return probe->slow_started == 1; }));
    server.stop();
    // The handler would sleep for a minute against a grace period of 100 ms. Its connection is cut
    // without an answer, and the future rethrows here the exception that get() threw on the other
    // thread.
    EXPECT_THROW(slow.get(), std::runtime_error);
}

TEST_F(ServerTest, TerminationSignalStopsGracefully) {
    ServerOptions options = testing::test_server_options();
    options.handle_signals = true;
    Server server(*app, options);
    // listen() comes before the thread starts because it returns the port the clients need. From
    // then on the system queues connections, so they may arrive before run() has begun to accept
    // them.
    unsigned short port = server.listen();
    std::promise<StopReason> reason;
    // run() blocks until the server has stopped, so it gets its own thread, and the promise
    // carries its return value back to the test.
    std::thread loop([&] { reason.set_value(server.run()); });
    HttpTestClient client(port);
    StreamClient stream(port, "/events/stream?interval_ms=600000");
    EXPECT_EQ(stream.next_chunk(), ": connected\n\n");
    auto slow = std::async(std::launch::async, [&] { return client.get("/items/slow/200"); });
    // EXPECT rather than ASSERT: an early return would destroy the thread while it is still
    // joinable, which terminates the program.
    EXPECT_TRUE(eventually([&] { return probe->slow_started == 1; }));
    // By default SIGTERM ends the process. The stream's first piece and the started handler prove
    // that the server is running before the signal is raised.
    std::raise(SIGTERM);
    EXPECT_EQ(slow.get().status, 200);
    // The open stream ends with its final chunk instead of being cut.
    EXPECT_TRUE(stream.wait_closed());
    EXPECT_TRUE(stream.complete());
    EXPECT_EQ(reason.get_future().get(), StopReason::SIGNAL);
    loop.join();
}

TEST_F(ServerTest, StreamSendsEachPieceAtOnce) {
    TestServer server(*app);
    // This stream has no end of its own, so pieces held back until the body is complete would not
    // arrive at all. Reading three in a row shows that they are sent while the producer is still
    // at work.
    StreamClient stream(server.port(), "/events/stream");
    EXPECT_EQ(stream.status(), 200);
    EXPECT_EQ(stream.header("Content-Type"), "text/event-stream; charset=utf-8");
    EXPECT_EQ(stream.header("Cache-Control"), "no-cache");
    EXPECT_EQ(stream.header("Connection"), "keep-alive");
    EXPECT_EQ(stream.header("X-Accel-Buffering"), "no");
    EXPECT_EQ(stream.header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(stream.header("Content-Length"));
    EXPECT_EQ(stream.next_chunk(), ": connected\n\n");
    EXPECT_EQ(stream.next_chunk(), ": keepalive\n\n");
    EXPECT_EQ(stream.next_chunk(), ": keepalive\n\n");
}

// A connection of its own, read by hand: what the server sent, and whether it closed.
class RawConnection {
  public:
    // Owns the socket from here to the destructor. Copying is deleted because two owners would
    // close the same descriptor twice.
    explicit RawConnection(unsigned short port) : fd_(socket_io::connect_to("127.0.0.1", port)) {}
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void send(std::string_view bytes) { socket_io::send_all(fd_, bytes); }
    // What arrives until `size` bytes are in, the server closes, or five seconds pass.
    std::string receive(std::size_t size) {
        // The deadline is fixed once for the whole call, so a peer that sends single bytes cannot
        // stretch the five seconds.
        const auto deadline = socket_io::Clock::now() + 5s;
        while (received_.size() < size && !closed_)
            if (socket_io::receive(fd_, received_, deadline) <= 0) closed_ = true;
        // Bytes beyond the size asked for stay in received_ for the next call, so a test can take
        // one answer off the front and then look at what follows. When fewer bytes have arrived,
        // substr() returns those.
        std::string out = received_.substr(0, size);
        received_.erase(0, out.size());
        return out;
    }
    // True when the server closes the connection within a second and sends nothing more.
    bool closed_by_server() {
        const auto deadline = socket_io::Clock::now() + 1s;
        std::string more;
        while (!closed_) {
            const ssize_t n = socket_io::receive(fd_, more, deadline);
            // Zero is the end of the stream and a negative result means the wait ended without
            // one. Bytes that arrive in between are collected in more and make the final check
            // fail.
            if (n == 0) closed_ = true;
            if (n < 0) return false;
        }
        // Leftovers of an earlier receive() count as well, so surplus bytes behind an expected
        // answer are noticed even if they came in with it.
        return received_.empty() && more.empty();
    }

  private:
    int fd_;
    std::string received_;
    bool closed_ = false;
};

// A streamed answer's framing and what becomes of the connection after it, byte for byte: HTTP/1.1
// gets chunks (sizes in hexadecimal, an empty piece sends nothing, the final chunk once the
// producer returns) and keeps the connection unless the client asked to close it; HTTP/1.0,
// which knows no chunks, gets the body as it is, ended by the close. HEAD says what GET would.
TEST_F(ServerTest, StreamedAnswerFramingAndConnection) {
    const std::string head_fields = "Content-Type: text/plain\r\nX-Pieces: 3\r\n";
    // The 26 letters are announced as 1a, since 16 + 10 = 26. The empty piece must leave no trace:
    // written as a chunk it would have size 0, which is the end mark, and the client would miss
    // the letters after it.
    const std::string chunks =
        "1\r\na\r\n2\r\nbc\r\n1a\r\n" + std::string(26, 'z') + "\r\n0\r\n\r\n";
    const std::string plain = "abc" + std::string(26, 'z');
    struct Case {
        const char* what;
        std::string request;
        std::string answer;
        bool kept;
    };
    // kept follows from how the end of the body is marked. Chunks mark it themselves, so the
    // connection can go on; the HTTP/1.0 form has only the close, so it ends even when keep-alive
    // was asked for.
    const Case cases[] = {
        {"HTTP/1.1", "GET /events/pieces HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\n" + head_fields + "Transfer-Encoding: chunked\r\n\r\n" + chunks, true},
        {"HTTP/1.1, keep-alive asked",
         "GET /events/pieces HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n",
         "HTTP/1.1 200 OK\r\n" + head_fields + "Transfer-Encoding: chunked\r\n\r\n" + chunks, true},
        {"HTTP/1.1, close asked",
         "GET /events/pieces HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\n" + head_fields +
             "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + chunks,
         false},
        {"HTTP/1.0", "GET /events/pieces HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n",
         "HTTP/1.0 200 OK\r\n" + head_fields + "\r\n" + plain, false},
        {"HTTP/1.0, keep-alive asked",
         "GET /events/pieces HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n",
         "HTTP/1.0 200 OK\r\n" + head_fields + "\r\n" + plain, false},
        {"HEAD, HTTP/1.1", "HEAD /events/pieces HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\n" + head_fields + "Transfer-Encoding: chunked\r\n\r\n", true},
        {"HEAD, HTTP/1.0", "HEAD /events/pieces HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n",
         "HTTP/1.0 200 OK\r\n" + head_fields + "\r\n", false},
    };
    TestServer server(*app);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection connection(server.port());
        connection.send(c.request);
        EXPECT_EQ(connection.receive(c.answer.size()), c.answer);
        if (c.kept) {
            // A second request is the proof that the connection was kept. Its status line with the
            // line break is 17 bytes long, and finding it right at the front shows that nothing
            // stray followed the first answer, such as a body after HEAD.
            connection.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            EXPECT_TRUE(connection.receive(17).starts_with("HTTP/1.1 200 OK\r\n"));
        } else {
            EXPECT_TRUE(connection.closed_by_server());
        }
    }
}

// The next request, sent while a streamed answer is still under way, is answered after it.
TEST_F(ServerTest, RequestPipelinedBehindAStreamIsAnswered) {
    TestServer server(*app);
    RawConnection connection(server.port());
    // Both requests leave in one send, so the second is waiting at the server while the countdown
    // runs. Watching the socket for a client that leaves must neither lose these bytes nor take
    // them for a disconnect, hence the check that no stream was cancelled.
    connection.send(
        "GET /events/countdown?from=3&interval_ms=20 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        "GET /items/a HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const std::string streamed =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
        "2\r\n3\n\r\n2\r\n2\n\r\n2\r\n1\n\r\n0\r\n\r\n";
    EXPECT_EQ(connection.receive(streamed.size()), streamed);
    // The size is larger than the answer on purpose: the request asked to close, so reading ends
    // with the connection and next holds the complete answer.
    const std::string next = connection.receive(4096);
    EXPECT_TRUE(next.starts_with("HTTP/1.1 200 OK\r\n")) << next;
    EXPECT_TRUE(next.ends_with(R"({"item_id":"a"})")) << next;
    EXPECT_EQ(probe->streams_cancelled, 0);
}

// A stop in the middle of an answer that ends by itself lets it finish, as any request in
// flight, and closes the connection after it; one that outlasts the grace period is cut without
// its final chunk, so the client can tell it is not whole.
TEST_F(ServerTest, StopInTheMiddleOfAFiniteStream) {
    struct Case {
        const char* what;
        std::chrono::milliseconds grace;
        bool whole;
    };
    // Counting from 4 at 150 ms a step puts the last number about 450 ms after the first. Ten
    // seconds cover that easily, while 100 ms run out before even the second number is due.
    const Case cases[] = {{"within the grace period", 10s, true},
                          {"beyond the grace period", 100ms, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both rounds share the fixture's probe, so the count starts again from zero to belong to
        // this round alone.
        probe->streams_cancelled = 0;
        ServerOptions options = testing::test_server_options();
        options.graceful_timeout = c.grace;
        TestServer server(*app, options);
        StreamClient stream(server.port(), "/events/countdown?from=4&interval_ms=150");
        EXPECT_EQ(stream.next_chunk(), "4\n");
        server.stop();
        std::string rest;
        while (auto piece = stream.next_chunk()) rest += *piece;
        EXPECT_TRUE(stream.wait_closed());
        EXPECT_EQ(stream.complete(), c.whole);
        if (c.whole) {
            EXPECT_EQ(rest, "3\n2\n1\n");
        }
        EXPECT_EQ(probe->streams_cancelled, c.whole ? 0 : 1);
        EXPECT_EQ(probe->streams_open, 0);
    }
}

TEST_F(ServerTest, FailingProducerClosesItsStreamAtOnce) {
    TestServer server(*app);
    StreamClient stream(server.port(), "/events/failing");
    // The first piece proves that the status and headers are already out when the producer fails.
    // A 500 is no longer possible then, and closing the connection is the way left to tell the
    // client.
    EXPECT_EQ(stream.next_chunk(), ": connected\n\n");
    // Without the fix the client waits until it sends something itself.
    EXPECT_TRUE(stream.wait_closed(std::chrono::seconds(2)));
    EXPECT_EQ(server.client().get("/health").status, 200);
}

TEST_F(ServerTest, ClientLeavingAnIdleStreamCancelsItsProducer) {
    TestServer server(*app);
    StreamClient stream(server.port(), "/events/stream?interval_ms=600000");
    EXPECT_EQ(stream.next_chunk(), ": connected\n\n");
    EXPECT_EQ(probe->streams_open, 1);
    stream.disconnect();
    // The producer sleeps for ten minutes: only the server's watch on the socket can end it.
    EXPECT_TRUE(eventually([&] { return probe->streams_cancelled == 1; }));
    EXPECT_EQ(probe->streams_open, 0);
    EXPECT_EQ(server.client().get("/health").status, 200);
}

TEST_F(ServerTest, StopCancelsOpenStreams) {
    TestServer server(*app);
    StreamClient a(server.port(), "/events/stream?interval_ms=600000");
    StreamClient b(server.port(), "/events/stream?interval_ms=600000");
    EXPECT_EQ(a.next_chunk(), ": connected\n\n");
    EXPECT_EQ(b.next_chunk(), ": connected\n\n");
    server.stop();
    // Read without eventually(): stop() is expected to return only when both producers have ended,
    // although each was asleep for ten minutes.
    EXPECT_EQ(probe->streams_cancelled, 2);
    EXPECT_EQ(probe->streams_open, 0);
    // Each body ends with its final chunk, so clients see a whole answer, not a cut one.
    EXPECT_TRUE(a.wait_closed());
    EXPECT_TRUE(a.complete());
    EXPECT_TRUE(b.wait_closed());
    EXPECT_TRUE(b.complete());
}

// A task of the application's own on the state loop (a listener, say) would keep run() going
// for ever; its stop hook ends it once the last connection, an open stream here, has closed.
TEST_F(ServerTest, StopHooksEndTheApplicationsOwnTasksAfterTheLastConnection) {
    namespace asio = boost::asio;
    // The signal and the list are used by reference from the state loop. They are declared before
    // the server so that they are destroyed after it.
    asio::cancellation_signal end_task;
    std::vector<std::string> seen;  // on the state loop only
    app->add_stop_hook([&] {
        seen.push_back("hook with " + std::to_string(probe->streams_open) + " streams open");
        end_task.emit(asio::cancellation_type::terminal);
    });
    TestServer server(*app);
    // The lambda captures nothing, so the coroutine depends on no outside object while it is
    // suspended. Its 24 hour timer stands for work that does not end by itself.
    auto forever = []() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 24h);
        co_await timer.async_wait(asio::use_awaitable);
    };
    // Spawning on the server's context puts the task on the state loop, where the hook also emits
    // the signal; a cancellation signal must not be used from two threads at once. The emit aborts
    // the timer wait, which throws inside the coroutine and reaches the completion handler as a
    // non-null exception_ptr.
    asio::co_spawn(server.server().context(), forever(),
                   asio::bind_cancellation_slot(end_task.slot(), [&](std::exception_ptr e) {
                       seen.push_back(e ? "task cancelled" : "task ran out");
                   }));
    StreamClient stream(server.port(), "/events/stream?interval_ms=600000");
    EXPECT_EQ(stream.next_chunk(), ": connected\n\n");
    EXPECT_EQ(server.stop(), StopReason::STOPPED);
    // stop() has returned, so the loop no longer touches the list. The count of zero shows that
    // the hook ran after the stream had closed, and the order shows that the hook is what ended
    // the task.
    EXPECT_EQ(seen, (std::vector<std::string>{"hook with 0 streams open", "task cancelled"}));
}

TEST_F(ServerTest, HeadOfAStreamRouteSendsNoBody) {
    TestServer server(*app);
    HttpResult r = server.client().request("HEAD", "/events/stream");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    // GET on this route would run without end. HEAD returns with the status alone and leaves no
    // producer running.
    EXPECT_EQ(probe->streams_open, 0);
}

}  // namespace
}  // namespace ombrel::http
