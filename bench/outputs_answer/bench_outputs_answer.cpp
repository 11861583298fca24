// The outputs answer of a node holding a 100 000 x 21 data set, over HTTP on loopback, against
// the one server of this process (the default I/O threads, the state loop, the compute pool),
// each client on a kept connection:
//   first render (the kept texts dropped before each round): MB/s of the answer, beside a
//     single-thread std::to_chars loop over the same matrix in the same run, and their ratio
//     (aims: >= 1000 MB/s and >= 4x); beside them, what the machine gives at the moment: the
//     same loop on every pool thread at once, and the render alone without sockets;
//   the same answer asked again, sent from the kept text: MB/s (aim: >= 2000 MB/s), beside the
//     same bytes sent over a plain loopback socket in this process (the transport alone);
//   GET /health (answered on the I/O threads) and GET of the node (a handler on the state loop)
//     p99 latency while four clients fetch that answer in a loop, beside the idle p99 (aim for
//     /health: <= 5 ms).
// Each figure is the median of several rounds. Rounds interleave the figures and their
// baselines, so that a change of the machine's load meets both.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "design_matrix.hpp"
#include "platform/async/compute_pool.hpp"
#include "platform/http/application.hpp"
#include "platform/http/server.hpp"
#include "tulmex_ombrel/api/answer_text.hpp"
#include "tulmex_ombrel/api/output_data.hpp"
#include "tulmex_ombrel/api/render_cache.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/api/workflow_nodes.hpp"
#include "tulmex_ombrel/nodes/plugin_api.hpp"
#include "tulmex_ombrel/nodes/registry.hpp"
#include "tulmex_ombrel/workflow/engine.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace ombrel;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 5;
constexpr int LATENCY_ROUNDS = 3;
constexpr int LATENCY_REQUESTS = 2000;
constexpr int LOADING_CLIENTS = 4;
constexpr std::size_t PIECE = 256 * 1024;  // the raw socket's writes, as the answer's blocks

class DesignsNode : public nodes::WorkflowNode {
  public:
    OMBREL_NODE_CLASS(BenchDesignsNode)
    using WorkflowNode::WorkflowNode;
    nodes::Schema get_input_schema() const override { return {}; }
    nodes::Schema get_output_schema() const override { return {{"output", nodes::dataset_type()}}; }
    asio::awaitable<nodes::OutputMap> execute_impl(const nodes::InputValues&) override {
        nodes::OutputMap out;
        out.insert_or_assign(
            "output", nodes::NodeOutput{.data = bench::design_dataset(), .metadata = std::nullopt});
        co_return out;
    }
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int connect_loopback(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot connect");
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void send_text(int fd, const char* data, std::size_t size) {
    for (std::size_t sent = 0; sent < size;) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        sent += static_cast<std::size_t>(n);
    }
}

std::string get_request(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// A client on one kept connection.
class Client {
  public:
    explicit Client(unsigned short port) : fd_(connect_loopback(port)), buffer_(4 << 20) {}
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // GET of a chunked answer, read up to its final chunk; the bytes received (head and framing
    // included), which `keep` receives too. A JSON body holds no bare line break, so the final
    // chunk is the first "\r\n0\r\n\r\n" seen.
    std::size_t fetch_chunked(const std::string& target, std::string* keep = nullptr) {
        const std::string request = get_request(target);
        send_text(fd_, request.data(), request.size());
        static constexpr std::string_view END = "\r\n0\r\n\r\n";
        std::string tail;  // the last bytes received, to find END across reads
        std::size_t total = 0;
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (n <= 0) throw std::runtime_error("answer cut");
            const std::string_view got(buffer_.data(), static_cast<std::size_t>(n));
            if (keep) keep->append(got);
            total += got.size();
            tail.append(got.substr(got.size() - std::min(got.size(), 2 * END.size())));
            if (tail.find(END) != std::string::npos) return total;
            tail.erase(0, tail.size() - std::min(tail.size(), END.size()));
        }
    }

    // GET of an answer with a length, read whole; the time it took, in ms.
    double timed_get(const std::string& request) {
        const auto start = Clock::now();
        send_text(fd_, request.data(), request.size());
        in_.clear();
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (n <= 0) throw std::runtime_error("connection closed");
            in_.append(buffer_.data(), static_cast<std::size_t>(n));
            const std::size_t head = in_.find("\r\n\r\n");
            if (head == std::string::npos) continue;
            const std::size_t length = in_.find("Content-Length: ");
            if (length == std::string::npos) throw std::runtime_error("no Content-Length");
            if (in_.size() >= head + 4 + std::stoul(in_.substr(length + 16))) break;
        }
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

  private:
    int fd_;
    std::vector<char> buffer_;
    std::string in_;
};

// The body of a chunked answer.
std::string body_of(const std::string& answer) {
    std::size_t at = answer.find("\r\n\r\n");
    if (at == std::string::npos) return {};
    at += 4;
    std::string body;
    while (at < answer.size()) {
        const std::size_t line_end = answer.find("\r\n", at);
        const std::size_t size = std::stoul(answer.substr(at, line_end - at), nullptr, 16);
        if (size == 0) break;
        body.append(answer, line_end + 2, size);
        at = line_end + 2 + size + 2;
    }
    return body;
}

// p99 in ms of `target` on one kept connection.
double p99(unsigned short port, const std::string& target) {
    Client client(port);
    const std::string request = get_request(target);
    std::vector<double> ms;
    for (int i = 0; i < LATENCY_REQUESTS; ++i) ms.push_back(client.timed_get(request));
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() * 99 / 100];
}

// MB/s of `bytes` sent in pieces of PIECE over a plain loopback connection between two threads
// of this process: what the transport alone costs the machine now.
double loopback_mb_per_s(std::size_t bytes) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        throw std::runtime_error("cannot listen");
    const int client = connect_loopback(ntohs(addr.sin_port));
    const int server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    const std::vector<char> piece(PIECE, 'x');
    const auto start = Clock::now();
    std::thread sender([&] {
        for (std::size_t sent = 0; sent < bytes; sent += PIECE)
            send_text(server, piece.data(), std::min(PIECE, bytes - sent));
    });
    std::vector<char> buffer(4 << 20);
    for (std::size_t got = 0; got < bytes;) {
        const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
        if (n <= 0) throw std::runtime_error("loopback cut");
        got += static_cast<std::size_t>(n);
    }
    const double took = seconds_since(start);
    sender.join();
    ::close(server);
    ::close(client);
    return static_cast<double>(bytes) / 1e6 / took;
}

// MB/s of the data set's text made by an answer's stream on the compute pool and handed to a
// writer that drops it: the render without the transport.
double render_mb_per_s(const std::shared_ptr<const models::DataSet>& designs) {
    struct Drop final : http::StreamWriter {
        std::size_t bytes = 0;
        asio::awaitable<void> write(std::string piece) override {
            bytes += piece.size();
            co_return;
        }
        asio::awaitable<void> write_all(std::vector<http::SharedPiece> pieces) override {
            for (const auto& piece : pieces) bytes += piece->size();
            co_return;
        }
    } drop;
    api::AnswerText text;
    text.append(api::dataset_text(designs));
    const http::Response r = std::move(text).response();
    asio::io_context io;
    const auto start = Clock::now();
    auto done = asio::co_spawn(io, r.stream(drop), asio::use_future);
    io.run();
    done.get();
    return static_cast<double>(drop.bytes) / 1e6 / seconds_since(start);
}

struct Target {
    std::string outputs;
    std::string node;
    std::size_t answer_bytes = 0;  // the answer's body
    std::size_t wire_bytes = 0;    // with its head and framing
    bool same_text = false;
};

asio::awaitable<void> set_up(api::Services& services, std::promise<Target>& ready) {
    try {
        auto workflow =
            co_await services.engine.create_workflow("workflow_bench", {.name = "designs"});
        auto config = nodes::node_config_type()->validate(bj::object{{"name", "Designs"}});
        workflow->add_node(std::make_shared<DesignsNode>("node_designs", config));
        co_await services.engine.execute_node("workflow_bench", "node_designs");
        ready.set_value({.outputs = "/workflows/workflow_bench/nodes/node_designs/outputs",
                         .node = "/workflows/workflow_bench/nodes/node_designs"});
    } catch (...) {
        ready.set_exception(std::current_exception());
    }
}

struct Latency {
    std::vector<double> idle, loaded;
};

}  // namespace

int main() {
    auto& registry = nodes::get_node_registry();
    registry.register_node("bench_designs", nodes::plugin::node_class<DesignsNode>().node_class,
                           nodes::node_config_type(),
                           {.node_type = "bench_designs",
                            .name = "bench_designs",
                            .description = "benchmark node",
                            .group = nodes::NodeGroup::INPUT,
                            .version = "1.0.0",
                            .tags = {}});
    api::Services& services = api::process_services();
    http::Application app({.title = "Outputs answer benchmark", .version = "1.0.0"});
    app.include(api::make_workflow_nodes_router(services));
    // As the service declares it: it touches no state, so it answers on the I/O threads.
    app.add_route({.method = "GET",
                   .path = "/health",
                   .operation = "health_check",
                   .handler = [](http::Request&) -> asio::awaitable<http::Response> {
                       co_return http::json_response(200, bj::object{{"status", "healthy"}});
                   },
                   .stateless = true});
    http::ServerOptions options;
    options.port = 0;
    options.access_log = false;
    options.log_level = "warning";
    http::Server server(app, options);
    const unsigned short port = server.listen();
    std::promise<Target> ready;
    asio::co_spawn(server.context(), set_up(services, ready), asio::detached);
    std::thread loop([&] { server.run(); });
    Target target = ready.get_future().get();

    // The answer once, to know its size and check its text: it reads as JSON, and its rows are
    // the data set's own writer's (the same seeded matrix; the timestamps differ).
    const auto designs = bench::design_dataset();
    {
        std::string answer;
        Client(port).fetch_chunked(target.outputs, &answer);
        const std::string body = body_of(answer);
        std::string rows;
        designs->append_json_rows(rows, 0, designs->n_designs());
        target.answer_bytes = body.size();
        target.wire_bytes = answer.size();
        boost::system::error_code ec;
        bj::parse(body, ec);
        target.same_text = !ec && body.find(R"("data":[)" + rows + "]") != std::string::npos;
    }

    async::ComputePool& pool = async::compute_pool();
    const models::Matrix matrix = bench::design_matrix();
    std::vector<double> first, again, to_chars, to_chars_pool, render_only, loopback;
    {
        Client client(port);
        for (int round = 0; round < ROUNDS; ++round) {
            to_chars.push_back(bench::to_chars_loop_mb_per_s(matrix, 1));
            to_chars_pool.push_back(bench::to_chars_loop_mb_per_s(matrix, 1, &pool));
            render_only.push_back(render_mb_per_s(designs));
            loopback.push_back(loopback_mb_per_s(target.wire_bytes));
            services.renders.clear();
            auto start = Clock::now();
            client.fetch_chunked(target.outputs);
            first.push_back(static_cast<double>(target.answer_bytes) / 1e6 / seconds_since(start));
            start = Clock::now();
            client.fetch_chunked(target.outputs);
            again.push_back(static_cast<double>(target.answer_bytes) / 1e6 / seconds_since(start));
        }
    }
    Latency health, node;
    for (int round = 0; round < LATENCY_ROUNDS; ++round) {
        health.idle.push_back(p99(port, "/health"));
        node.idle.push_back(p99(port, target.node));
        std::atomic<bool> stop{false};
        std::atomic<long> fetched{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < LOADING_CLIENTS; ++c)
            clients.emplace_back([&] {
                Client client(port);
                while (!stop) {
                    client.fetch_chunked(target.outputs);
                    ++fetched;
                }
            });
        while (fetched < LOADING_CLIENTS) std::this_thread::yield();  // all of them under way
        health.loaded.push_back(p99(port, "/health"));
        node.loaded.push_back(p99(port, target.node));
        stop = true;
        for (auto& c : clients) c.join();
    }
    server.stop();
    loop.join();

    using bench::median;
    // Ratios per round, then their median: a figure and its baseline met the same load.
    const auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
        std::vector<double> r;
        for (std::size_t i = 0; i < a.size(); ++i) r.push_back(a[i] / b[i]);
        return median(std::move(r));
    };
    const double f = median(first), t = median(to_chars);
    std::printf(
        "outputs answer of a %lld x %lld data set: %zu bytes (same text: %s), median of %d "
        "rounds, %zu pool threads, %u hardware threads\n",
        static_cast<long long>(bench::DESIGN_ROWS), static_cast<long long>(bench::DESIGN_COLUMNS),
        target.answer_bytes, target.same_text ? "yes" : "NO", ROUNDS, pool.thread_count(),
        std::thread::hardware_concurrency());
    std::printf("first render over HTTP:            %8.1f MB/s (aim >= 1000)\n", f);
    std::printf("std::to_chars loop, 1 thread:      %8.1f MB/s (baseline)  ratio %.2f (aim >= 4)\n",
                t, ratio(first, to_chars));
    std::printf(
        "std::to_chars loop, every pool thread: %4.1f MB/s (%.1fx one thread: what the "
        "machine gives now)\n",
        median(to_chars_pool), ratio(to_chars_pool, to_chars));
    std::printf(
        "render alone, no sockets:          %8.1f MB/s (%.2fx the loop on every pool "
        "thread)\n",
        median(render_only), ratio(render_only, to_chars_pool));
    std::printf("asked again (kept text):           %8.1f MB/s (aim >= 2000)\n", median(again));
    std::printf("plain loopback socket, same bytes: %8.1f MB/s (baseline)  ratio %.2f\n",
                median(loopback), ratio(again, loopback));
    std::printf("/health p99 idle:                  %8.2f ms\n", median(health.idle));
    std::printf("/health p99, %d clients fetch:      %8.2f ms (aim <= 5)\n", LOADING_CLIENTS,
                median(health.loaded));
    std::printf("GET node (state loop) p99 idle:    %8.2f ms\n", median(node.idle));
    std::printf("GET node p99, %d clients fetch:     %8.2f ms\n", LOADING_CLIENTS,
                median(node.loaded));
    return target.same_text ? 0 : 1;
}
