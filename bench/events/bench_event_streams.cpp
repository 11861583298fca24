// Event streams over HTTP on loopback. For 1 000 open streams: the time from the end of a run
// (the moment it publishes its last event) to the moment the last stream has received that
// message, and how long publishing the run held the state loop. For 10 000: the same, and the
// memory an idle stream holds (heap in use and resident size, each per stream). Baselines,
// measured in the same run: the same fan-out to 1 stream; and the way before shared texts, a
// server on one loop whose streams make their own copy of every event's text and write one
// message at a time. The streams' clients live in a child process whose few threads read the
// sockets with epoll, so that the server's memory and descriptors are its own.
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

#include "median.hpp"

namespace {

namespace asio = boost::asio;
using namespace ombrel;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using ombrel::bench::median;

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
                for (std::size_t i = 0; i < kReaders; ++i)
                    groups[i].open(static_cast<unsigned short>(port), target,
                                   count / kReaders + (i < count % kReaders ? 1 : 0));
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

    struct Fanout {
        double last_receipt_ms = 0;  // run end -> last receipt
        double publishing_ms = 0;    // the state loop's time in the run's publications
        double cpu_ms = 0;           // the server's processor time per run, all threads
    };

    // Medians over the rounds, each a run of 2 * kNodes + 2 events.
    Fanout run_end_to_last_receipt(const std::string& workflow_id) {
        std::vector<double> receipt, publishing;
        const double cpu_before = process_cpu_ms();
        for (int round = 1; round <= kRounds; ++round) {
            std::fprintf(commands_, "wait %d\n", round + completions_);
            std::fflush(commands_);
            std::promise<RunTimes> times;
            asio::co_spawn(server_->context(), publish_run(workflow_id, times), asio::detached);
            const RunTimes run = times.get_future().get();
            const std::int64_t last = std::stoll(answer());
            receipt.push_back(double(last - run.end) / 1e6);
            publishing.push_back(double(run.busy) / 1e6);
        }
        const double cpu = (process_cpu_ms() - cpu_before) / kRounds;
        completions_ += kRounds;
        return {median(receipt), median(publishing), cpu};
    }

    // Heap bytes in use and resident bytes, after the server's loops have settled.
    struct Memory {
        std::size_t heap = 0, resident = 0;
    };
    static Memory memory_in_use() {
        std::this_thread::sleep_for(200ms);
        return {mallinfo2().uordblks, resident_bytes()};
    }

  private:
    struct RunTimes {
        std::int64_t end = 0;   // when the run published its last event
        std::int64_t busy = 0;  // nanoseconds spent in the publications
    };

    static double process_cpu_ms() {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }

    static std::size_t resident_bytes() {
        long pages = 0, resident = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
            std::fclose(f);
        }
        return std::size_t(resident) * std::size_t(::sysconf(_SC_PAGESIZE));
    }

    static asio::awaitable<void> publish_run(std::string id, std::promise<RunTimes>& times) {
        auto& m = events::get_event_manager();
        RunTimes run;
        const std::int64_t start = now_ns();
        co_await m.publish_workflow_started(id);
        for (int n = 0; n < kNodes; ++n) {
            const std::string node = "node_" + std::to_string(n);
            co_await m.publish_node_status_change(id, node, "running");
            co_await m.publish_node_status_change(id, node, "completed", std::nullopt, 0.125);
        }
        run.end = now_ns();
        co_await m.publish_workflow_completed(id, 0.75);
        run.busy = now_ns() - start;
        times.set_value(run);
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
        Bench::Fanout copying, one_stream, shared, shared_many;
        Bench::Memory idle, idle_many;
        const auto per_stream = [](const Bench::Memory& after, const Bench::Memory& before,
                                   std::size_t n) {
            const auto each = [n](std::size_t a, std::size_t b) { return a > b ? (a - b) / n : 0; };
            return Bench::Memory{each(after.heap, before.heap),
                                 each(after.resident, before.resident)};
        };
        {
            // The way before: texts copied per stream, everything on one loop.
            Bench bench(answers, commands, 1);
            bench.open("/copying/bench_copying", kStreams);
            bench.run_end_to_last_receipt("bench_copying");  // warm-up
            copying = bench.run_end_to_last_receipt("bench_copying");
            bench.close();
        }
        {
            Bench bench(answers, commands, threads);
            bench.open("/shared/bench_one", 1);
            bench.run_end_to_last_receipt("bench_one");  // warm-up
            one_stream = bench.run_end_to_last_receipt("bench_one");
            bench.close();

            const Bench::Memory before = Bench::memory_in_use();
            bench.open("/shared/bench_shared", kStreams);
            idle = per_stream(Bench::memory_in_use(), before, kStreams);
            bench.run_end_to_last_receipt("bench_shared");  // warm-up
            shared = bench.run_end_to_last_receipt("bench_shared");
            bench.close();

            const Bench::Memory before_many = Bench::memory_in_use();
            bench.open("/shared/bench_many", kManyStreams);
            idle_many = per_stream(Bench::memory_in_use(), before_many, kManyStreams);
            shared_many = bench.run_end_to_last_receipt("bench_many");
            bench.close();
        }
        std::fprintf(commands, "quit\n");
        std::fflush(commands);
        const int messages = 2 * kNodes + 2;
        std::printf(
            "event streams over loopback HTTP, runs of %d events published at once, "
            "median of %d runs\n",
            messages, kRounds);
        std::printf("  %-44s %12s %12s %14s\n", "", "run end ->", "state loop", "server CPU");
        std::printf("  %-44s %12s %12s %14s\n", "", "last receipt", "publishing", "per message");
        const auto row = [messages](const std::string& what, std::size_t streams,
                                    const Bench::Fanout& f) {
            std::printf("  %-44s %9.2f ms %9.2f ms %11.2f us\n", what.c_str(), f.last_receipt_ms,
                        f.publishing_ms, f.cpu_ms * 1e3 / double(messages * streams));
        };
        const std::string io = std::to_string(threads) + " I/O threads";
        row("1 stream, shared text, " + io + " (baseline)", 1, one_stream);
        row("1000 streams, own texts, one loop (baseline)", kStreams, copying);
        row("1000 streams, shared text, " + io, kStreams, shared);
        row("10000 streams, shared text, " + io, kManyStreams, shared_many);
        std::printf(
            "  1000 streams: %.2f ms (target <= 20 ms), %.1fx the 1-stream figure, "
            "%.1fx faster than own texts\n",
            shared.last_receipt_ms, shared.last_receipt_ms / one_stream.last_receipt_ms,
            copying.last_receipt_ms / shared.last_receipt_ms);
        std::printf(
            "  memory per idle stream (heap / resident): %zu / %zu B at %zu streams, "
            "%zu / %zu B at %zu streams\n",
            idle.heap, idle.resident, kStreams, idle_many.heap, idle_many.resident, kManyStreams);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_event_streams: %s\n", e.what());
        return 1;
    }
}
