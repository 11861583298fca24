// The outputs answer of a node holding a 100 000 x 21 data set, over HTTP on loopback, against
// the one server of this process (its event loop on one thread, the compute pool beside it):
//   first render (the kept texts dropped before each round): MB/s of the answer, beside a
//     single-thread std::to_chars loop over the same matrix in the same run, and their ratio
//     (aims: >= 1000 MB/s and >= 4x);
//   the same answer asked again, sent from the kept text: MB/s (aim: >= 2000 MB/s);
//   GET /health p99 latency while four clients fetch that answer in a loop, beside the idle
//     p99 (aim: <= 5 ms).
// Each figure is the median of several rounds.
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
constexpr int HEALTH_REQUESTS = 2000;
constexpr int LOADING_CLIENTS = 4;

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

void send_text(int fd, const std::string& text) {
    for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        sent += static_cast<std::size_t>(n);
    }
}

std::string get_request(const std::string& target, bool close = false) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           (close ? "Connection: close\r\n" : "") + "\r\n";
}

// One GET on a fresh connection, read until the server closes it (asked to); the bytes
// received, head and chunk framing included. `keep` receives them.
std::size_t fetch(unsigned short port, const std::string& target, std::string* keep = nullptr) {
    static thread_local std::vector<char> buffer(4 << 20);
    const int fd = connect_loopback(port);
    send_text(fd, get_request(target, true));
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        if (keep) keep->append(buffer.data(), static_cast<std::size_t>(n));
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return total;
}

// The body of a chunked answer.
std::string body_of(const std::string& answer) {
    std::size_t at = answer.find("\r\n\r\n");
    if (at == std::string::npos) return {};
    at += 4;
    if (answer.find("Transfer-Encoding: chunked") > at) return answer.substr(at);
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

// p99 in ms of GET /health on one kept connection.
double health_p99(unsigned short port) {
    const int fd = connect_loopback(port);
    const std::string request = get_request("/health");
    std::vector<double> ms;
    std::string in;
    char buffer[4096];
    for (int i = 0; i < HEALTH_REQUESTS; ++i) {
        const auto start = Clock::now();
        send_text(fd, request);
        in.clear();
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) throw std::runtime_error("health connection closed");
            in.append(buffer, static_cast<std::size_t>(n));
            const std::size_t head = in.find("\r\n\r\n");
            if (head == std::string::npos) continue;
            const std::size_t length = in.find("Content-Length: ");
            if (length == std::string::npos) throw std::runtime_error("no Content-Length");
            if (in.size() >= head + 4 + std::stoul(in.substr(length + 16))) break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    ::close(fd);
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() * 99 / 100];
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
    return static_cast<double>(drop.bytes) / 1e6 /
           std::chrono::duration<double>(Clock::now() - start).count();
}

struct Target {
    std::string path;
    std::size_t answer_bytes = 0;  // the answer's body
    bool same_text = false;
};

asio::awaitable<void> set_up(api::Services& services, std::promise<Target>& ready) {
    try {
        auto workflow =
            co_await services.engine.create_workflow("workflow_bench", {.name = "designs"});
        auto config = nodes::node_config_type()->validate(bj::object{{"name", "Designs"}});
        workflow->add_node(std::make_shared<DesignsNode>("node_designs", config));
        co_await services.engine.execute_node("workflow_bench", "node_designs");
        ready.set_value({.path = "/workflows/workflow_bench/nodes/node_designs/outputs"});
    } catch (...) {
        ready.set_exception(std::current_exception());
    }
}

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
    app.add_route({.method = "GET",
                   .path = "/health",
                   .operation = "health_check",
                   .handler = [](http::Request&) -> asio::awaitable<http::Response> {
                       co_return http::json_response(200, bj::object{{"status", "healthy"}});
                   }});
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
    {
        std::string answer;
        fetch(port, target.path, &answer);
        const std::string body = body_of(answer);
        const auto designs = bench::design_dataset();
        std::string rows;
        designs->append_json_rows(rows, 0, designs->n_designs());
        target.answer_bytes = body.size();
        boost::system::error_code ec;
        bj::parse(body, ec);
        target.same_text = !ec && body.find(R"("data":[)" + rows + "]") != std::string::npos;
    }

    const models::Matrix matrix = bench::design_matrix();
    std::vector<double> first, again, to_chars, idle, loaded, render_only;
    const auto designs = bench::design_dataset();
    for (int round = 0; round < ROUNDS; ++round) {
        to_chars.push_back(bench::to_chars_loop_mb_per_s(matrix, 1));
        render_only.push_back(render_mb_per_s(designs));
        services.renders.clear();
        auto start = Clock::now();
        fetch(port, target.path);
        first.push_back(static_cast<double>(target.answer_bytes) / 1e6 /
                        std::chrono::duration<double>(Clock::now() - start).count());
        start = Clock::now();
        fetch(port, target.path);
        again.push_back(static_cast<double>(target.answer_bytes) / 1e6 /
                        std::chrono::duration<double>(Clock::now() - start).count());
    }
    for (int round = 0; round < 3; ++round) {
        idle.push_back(health_p99(port));
        std::atomic<bool> stop{false};
        std::atomic<long> fetched{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < LOADING_CLIENTS; ++c)
            clients.emplace_back([&] {
                while (!stop) {
                    fetch(port, target.path);
                    ++fetched;
                }
            });
        while (fetched < LOADING_CLIENTS) std::this_thread::yield();  // all of them under way
        loaded.push_back(health_p99(port));
        stop = true;
        for (auto& c : clients) c.join();
    }
    server.stop();
    loop.join();

    const double f = bench::median(first), a = bench::median(again), t = bench::median(to_chars);
    std::printf(
        "outputs answer of a %lld x %lld data set: %zu bytes (same text: %s), "
        "median of %d rounds, %zu pool threads\n",
        static_cast<long long>(bench::DESIGN_ROWS), static_cast<long long>(bench::DESIGN_COLUMNS),
        target.answer_bytes, target.same_text ? "yes" : "NO", ROUNDS,
        async::compute_pool().thread_count());
    std::printf("first render over HTTP:        %8.1f MB/s (aim >= 1000)\n", f);
    std::printf("std::to_chars loop, 1 thread:  %8.1f MB/s (baseline)  ratio %.2f (aim >= 4)\n", t,
                f / t);
    std::printf("render alone, no sockets:      %8.1f MB/s\n", bench::median(render_only));
    std::printf("asked again (kept text):       %8.1f MB/s (aim >= 2000)\n", a);
    std::printf("/health p99 idle:              %8.2f ms\n", bench::median(idle));
    std::printf("/health p99, %d clients fetch:  %8.2f ms (aim <= 5)\n", LOADING_CLIENTS,
                bench::median(loaded));
    return target.same_text ? 0 : 1;
}
