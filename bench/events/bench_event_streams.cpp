// Event streams over HTTP on loopback: the time from the end of a run (its last publication) to
// the moment the last of 1 000 open streams has received the run's last message, and the heap
// that an idle stream holds at 1 000 and at 10 000 streams. The baseline, measured in the same
// run, is the way before: a server on one loop whose streams make their own copy of every
// event's text and write one message at a time. The streams' clients live in a child process whose
// few threads read the sockets with epoll, so that the server's heap and descriptors are its own.
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/bounded_queue.hpp"
#include "platform/http/application.hpp"
#include "platform/http/server.hpp"
#include "tulmex_ombrel/api/workflow_events.hpp"
#include "tulmex_ombrel/events/event_manager.hpp"

namespace {

namespace asio = boost::asio;
using namespace ombrel;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kStreams = 1000;
constexpr std::size_t kManyStreams = 10000;
constexpr int kRounds = 21;
constexpr int kNodes = 5;  // a run: started, running and completed per node, completed

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// ---- the clients, in the child process --------------------------------------------------------

// Finds one text in a byte stream that arrives in pieces (the text has no inner repetition).
struct Matcher {
    const char* text;
    std::size_t at = 0;
    // How many times the text ended in `bytes`.
    int feed(const char* bytes, std::size_t n) {
        const std::size_t size = std::strlen(text);
        int found = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (bytes[i] != text[at])
                at = bytes[i] == text[0] ? 1 : 0;
            else if (++at == size) {
                ++found;
                at = 0;
            }
        }
        return found;
    }
};

struct Client {
    int fd = -1;
    Matcher connected{": connected"};
    Matcher completed{"event: workflow_completed\n"};
    bool is_connected = false;
    int completions = 0;
};

class Clients {
  public:
    Clients() : epoll_(::epoll_create1(0)) {}

    void open(unsigned short port, const std::string& target, std::size_t count) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        clients_.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
                throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
            if (::send(fd, request.data(), request.size(), 0) != ssize_t(request.size()))
                throw std::runtime_error("send failed");
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = i;
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
            clients_[i].fd = fd;
        }
        read_until([&] { return connected_ == clients_.size(); });
    }

    // Reads until every stream has received `completions` run ends; the time of the last one.
    std::int64_t wait_for(int completions) {
        std::int64_t last = 0;
        read_until([&] { return complete_ == clients_.size(); }, completions, &last);
        return last;
    }

    void close_all() {
        for (auto& c : clients_) ::close(c.fd);
        clients_.clear();
        connected_ = complete_ = 0;
    }

  private:
    template <class Done>
    void read_until(Done done, int completions = 0, std::int64_t* last = nullptr) {
        complete_ = 0;
        for (auto& c : clients_)
            if (c.completions >= completions && completions > 0) ++complete_;
        thread_local char buffer[64 * 1024];
        epoll_event events[256];
        while (!done()) {
            int n = ::epoll_wait(epoll_, events, 256, 20'000);
            if (n <= 0)
                throw std::runtime_error("clients: nothing arrived for 20 s; " +
                                         std::to_string(connected_) + " connected, " +
                                         std::to_string(complete_) + " complete of " +
                                         std::to_string(clients_.size()));
            for (int e = 0; e < n; ++e) {
                Client& c = clients_[events[e].data.u64];
                for (;;) {
                    ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
                    if (got <= 0) break;
                    if (!c.is_connected && c.connected.feed(buffer, got)) {
                        c.is_connected = true;
                        ++connected_;
                    }
                    int before = c.completions;
                    c.completions += c.completed.feed(buffer, got);
                    if (completions > 0 && before < completions && c.completions >= completions) {
                        ++complete_;
                        if (last) *last = now_ns();
                    }
                }
            }
        }
    }

    int epoll_;
    std::vector<Client> clients_;
    std::size_t connected_ = 0;
    std::size_t complete_ = 0;
};

// Commands, one line each: "open <port> <target> <count>", "wait <completions>", "close",
// "quit"; every one is answered with a line ("ok", or the time of the last receipt).
// The streams are read by a few threads, each with its own share, so that reading is not what
// is measured.
constexpr std::size_t kReaders = 4;

int client_process(int control) {
    std::vector<Clients> groups(kReaders);
    auto on_all = [&](auto work) {
        std::vector<std::thread> threads;
        for (auto& g : groups) threads.emplace_back([&] { work(g); });
        for (auto& t : threads) t.join();
    };
    FILE* in = ::fdopen(control, "r");
    FILE* out = ::fdopen(::dup(control), "w");
    char line[512];
    while (std::fgets(line, sizeof line, in)) {
        char target[256];
        unsigned port = 0;
        std::size_t count = 0;
        int completions = 0;
        try {
            if (std::sscanf(line, "open %u %255s %zu", &port, target, &count) == 3) {
                for (auto& g : groups)
                    g.open(static_cast<unsigned short>(port), target, count / kReaders);
                std::fprintf(out, "ok\n");
            } else if (std::sscanf(line, "wait %d", &completions) == 1) {
                std::vector<std::int64_t> last(kReaders);
                std::atomic<bool> failed{false};
                on_all([&](Clients& g) {
                    try {
                        last[&g - groups.data()] = g.wait_for(completions);
                    } catch (const std::exception&) {
                        failed = true;
                    }
                });
                if (failed) throw std::runtime_error("a reader saw nothing for 20 s");
                std::fprintf(out, "%lld\n",
                             static_cast<long long>(*std::max_element(last.begin(), last.end())));
            } else if (std::strncmp(line, "close", 5) == 0) {
                for (auto& g : groups) g.close_all();
                std::fprintf(out, "ok\n");
            } else {
                break;
            }
        } catch (const std::exception& e) {
            std::fprintf(out, "error %s\n", e.what());
        }
        std::fflush(out);
    }
    return 0;
}

// ---- the server, in this process --------------------------------------------------------------

// The baseline: each stream makes its own text of every event and writes one message at a time.
asio::awaitable<void> copying_stream(std::string workflow_id, http::StreamWriter& out) {
    auto& manager = events::get_event_manager();
    auto queue = co_await manager.subscribe(workflow_id);
    std::exception_ptr ended;
    try {
        co_await out.write(": connected\n\n");
        for (;;) {
            auto event = co_await queue->receive_for(30s);
            std::string text = event ? events::to_sse_message(**event) : ": keepalive\n\n";
            co_await out.write(std::move(text));
        }
    } catch (...) {
        ended = std::current_exception();
    }
    co_await asio::this_coro::reset_cancellation_state();
    co_await manager.unsubscribe(workflow_id, std::move(queue));
    std::rethrow_exception(ended);
}

std::unique_ptr<http::Application> make_app() {
    auto app = std::make_unique<http::Application>(http::AppInfo{.title = "Bench"});
    // The service's stream: the producer runs on the connection's loop.
    app->add_route(
        {.method = "GET",
         .path = "/shared/{workflow_id}",
         .operation = "shared_stream",
         .handler = [](http::Request& req) -> asio::awaitable<http::Response> {
             const asio::any_io_executor state = co_await asio::this_coro::executor;
             auto producer = [state, id = req.path_param("workflow_id")](http::StreamWriter& out) {
                 return api::stream_workflow_events(events::get_event_manager(), state, id, out);
             };
             http::Response res =
                 http::stream_response(std::move(producer), "text/event-stream; charset=utf-8");
             res.stream_stateless = true;
             co_return res;
         }});
    // The baseline: the producer runs on the state loop, like its handler.
    app->add_route({.method = "GET",
                    .path = "/copying/{workflow_id}",
                    .operation = "copying_stream",
                    .handler = [](http::Request& req) -> asio::awaitable<http::Response> {
                        auto producer =
                            [id = req.path_param("workflow_id")](http::StreamWriter& out) {
                                return copying_stream(id, out);
                            };
                        co_return http::stream_response(std::move(producer),
                                                        "text/event-stream; charset=utf-8");
                    }});
    return app;
}

class Bench {
  public:
    Bench(FILE* answers, FILE* commands, std::size_t io_threads)
        : answers_(answers), commands_(commands), app_(make_app()) {
        http::ServerOptions options;
        options.port = 0;
        options.access_log = false;
        options.handle_signals = false;
        options.log_level = "warning";
        options.max_connections = kManyStreams + 100;
        options.io_threads = io_threads;
        server_ = std::make_unique<http::Server>(*app_, options);
        port_ = server_->listen();
        loop_ = std::thread([this] { server_->run(); });
    }
    ~Bench() {
        server_->stop();
        loop_.join();
    }

    void open(const std::string& target, std::size_t count) {
        completions_ = 0;
        ask("open " + std::to_string(port_) + " " + target + " " + std::to_string(count));
    }
    void close() { ask("close"); }

    // Median milliseconds from the last publication of a run to its last receipt.
    double run_end_to_last_receipt(const std::string& workflow_id) {
        std::vector<double> ms;
        for (int round = 1; round <= kRounds; ++round) {
            std::fprintf(commands_, "wait %d\n", round + completions_);
            std::fflush(commands_);
            std::promise<std::int64_t> end;
            asio::co_spawn(server_->context(), publish_run(workflow_id, end), asio::detached);
            const std::int64_t run_end = end.get_future().get();
            const std::int64_t last = std::stoll(answer());
            ms.push_back(double(last - run_end) / 1e6);
        }
        completions_ += kRounds;
        std::nth_element(ms.begin(), ms.begin() + kRounds / 2, ms.end());
        return ms[kRounds / 2];
    }

    // Heap bytes in use, after the server's loop has settled.
    static std::size_t heap_in_use() {
        std::this_thread::sleep_for(200ms);
        return mallinfo2().uordblks;
    }

  private:
    static asio::awaitable<void> publish_run(std::string id, std::promise<std::int64_t>& end) {
        auto& m = events::get_event_manager();
        co_await m.publish_workflow_started(id);
        for (int n = 0; n < kNodes; ++n) {
            const std::string node = "node_" + std::to_string(n);
            co_await m.publish_node_status_change(id, node, "running");
            co_await m.publish_node_status_change(id, node, "completed", std::nullopt, 0.125);
        }
        co_await m.publish_workflow_completed(id, 0.75);
        end.set_value(now_ns());
    }

    std::string answer() {
        char line[256];
        if (!std::fgets(line, sizeof line, answers_))
            throw std::runtime_error("client process gone");
        if (std::strncmp(line, "error", 5) == 0) throw std::runtime_error(line);
        return line;
    }
    void ask(const std::string& command) {
        std::fprintf(commands_, "%s\n", command.c_str());
        std::fflush(commands_);
        answer();
    }

    FILE* answers_;
    FILE* commands_;
    std::unique_ptr<http::Application> app_;
    std::unique_ptr<http::Server> server_;
    unsigned short port_ = 0;
    std::thread loop_;
    int completions_ = 0;
};

void raise_descriptor_limit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < kManyStreams + 200)
        throw std::runtime_error("the descriptor limit is below " +
                                 std::to_string(kManyStreams + 200));
}

}  // namespace

int main() {
    try {
        raise_descriptor_limit();
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
            throw std::runtime_error("socketpair");
        // Before any thread starts, so the child is a plain copy of this one.
        pid_t child = ::fork();
        if (child == 0) {
            ::close(pair[0]);
            return client_process(pair[1]);
        }
        ::close(pair[1]);
        FILE* answers = ::fdopen(pair[0], "r");
        FILE* commands = ::fdopen(::dup(pair[0]), "w");
        const std::size_t threads = http::default_io_threads();
        double copying = 0, shared_one = 0, shared = 0, shared_many = 0;
        std::size_t per_stream = 0, per_stream_many = 0;
        {
            // The way before: texts copied per stream, everything on one loop.
            Bench bench(answers, commands, 1);
            bench.open("/copying/bench_copying", kStreams);
            bench.run_end_to_last_receipt("bench_copying");  // warm-up
            copying = bench.run_end_to_last_receipt("bench_copying");
            bench.close();
            bench.open("/shared/bench_shared_one", kStreams);
            shared_one = bench.run_end_to_last_receipt("bench_shared_one");
            bench.close();
        }
        {
            Bench bench(answers, commands, threads);
            const std::size_t before = Bench::heap_in_use();
            bench.open("/shared/bench_shared", kStreams);
            per_stream = (Bench::heap_in_use() - before) / kStreams;
            bench.run_end_to_last_receipt("bench_shared");  // warm-up
            shared = bench.run_end_to_last_receipt("bench_shared");
            bench.close();

            const std::size_t before_many = Bench::heap_in_use();
            bench.open("/shared/bench_many", kManyStreams);
            per_stream_many = (Bench::heap_in_use() - before_many) / kManyStreams;
            shared_many = bench.run_end_to_last_receipt("bench_many");
            bench.close();
        }
        std::fprintf(commands, "quit\n");
        std::fflush(commands);
        std::printf("event streams over loopback HTTP, run of %d events, median of %d runs\n",
                    2 * kNodes + 2, kRounds);
        std::printf("  run end -> last receipt, %zu streams\n", kStreams);
        std::printf("    own text per stream, on the one loop (baseline):    %8.2f ms\n", copying);
        std::printf("    shared text, 1 I/O thread:                          %8.2f ms\n",
                    shared_one);
        std::printf(
            "    shared text, %2zu I/O threads:                       %8.2f ms "
            "(target <= 20 ms)\n",
            threads, shared);
        std::printf("    ratio baseline / shared:                            %8.1f\n",
                    copying / shared);
        std::printf("  run end -> last receipt, %zu streams, %zu I/O threads: %8.2f ms\n",
                    kManyStreams, threads, shared_many);
        std::printf(
            "  heap per idle stream: %zu bytes at %zu streams, %zu bytes at %zu streams "
            "(ratio %.2f)\n",
            per_stream, kStreams, per_stream_many, kManyStreams,
            double(per_stream_many) / double(per_stream));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_event_streams: %s\n", e.what());
        return 1;
    }
}
