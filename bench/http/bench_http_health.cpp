// Requests per second of GET /health through the full Application against a bare Beast server,
// each on one loop thread, both loaded by wrk (50 connections) in the same run. Prints the
// medians of a few rounds and their ratio; the application should keep at least 70 %.
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/json/object.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bare_server.hpp"
#include "platform/http/application.hpp"
#include "platform/http/server.hpp"

#include "median.hpp"

namespace {

namespace asio = boost::asio;
using namespace ombrel;

constexpr int ROUNDS = 3;
// Two wrk threads share 50 open connections for 3 seconds.
constexpr const char* WRK_ARGS = "-t2 -c50 -d3s";

// Blocks until wrk has finished and takes the rate from its "Requests/sec:" line. Empty when wrk
// cannot be started, exits with an error, reports failed responses or prints no rate.
std::optional<double> run_wrk(unsigned short port) {
    std::string cmd = std::string("wrk ") + WRK_ARGS + " http://127.0.0.1:" + std::to_string(port) +
                      "/health 2>&1";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    std::smatch m;
    // wrk counts error answers in its rate too, so a run containing them is rejected rather than
    // measured; its output is shown to help find the cause.
    if (out.find("Non-2xx") != std::string::npos) {
        std::cerr << out;
        return std::nullopt;
    }
    if (!std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) return std::nullopt;
    return std::stod(m[1]);
}

using ombrel::bench::median;

}  // namespace

int main() {
    if (std::system("command -v wrk >/dev/null 2>&1") != 0) {
        std::cout << "bench_http_health: wrk not found, skipped\n";
        // A missing tool counts as a skip, not a failure, hence exit code 0.
        return 0;
    }

    asio::io_context bare_ioc(1);
    asio::ip::tcp::acceptor acceptor(bare_ioc);
    // The socket is listening before its thread starts, so early connections wait in the backlog
    // instead of being refused.
    unsigned short bare_port = bench::start_bare_server(bare_ioc, acceptor);
    std::thread bare_thread([&] { bare_ioc.run(); });

    http::Application app({.title = "Bench", .version = "1.0.0"});
    app.add_route(
        {.method = "GET",
         .path = "/health",
         .operation = "health_check",
         .handler = [](http::Request&) -> asio::awaitable<http::Response> {
             co_return http::json_response(200, boost::json::object{{"status", "healthy"}});
         }});
    http::ServerOptions options;
    // Port 0 lets the system choose a free port; listen() below returns the one chosen.
    options.port = 0;
    options.access_log = false;
    options.handle_signals = false;
    options.log_level = "warning";
    options.io_threads = 1;  // like the bare server
    http::Server server(app, options);
    unsigned short app_port = server.listen();
    std::thread app_thread([&] { server.run(); });

    std::vector<double> bare, full;
    bool ok = true;
    // Each round loads both servers one after the other, so slow changes in the machine's load
    // touch both sets of figures. The first failure ends the rounds, and the servers are still
    // shut down below.
    for (int round = 0; round < ROUNDS && ok; ++round) {
        auto b = run_wrk(bare_port);
        auto a = run_wrk(app_port);
        ok = b && a;
        if (ok) {
            bare.push_back(*b);
            full.push_back(*a);
        }
    }
    server.stop();
    app_thread.join();
    // The acceptor is in use on the thread running bare_ioc, so it is closed there. The stop() is
    // needed as well: run() would otherwise go on while sessions still have work pending.
    asio::post(bare_ioc, [&] {
        acceptor.close();
        bare_ioc.stop();
    });
    bare_thread.join();

    if (!ok) {
        std::cerr << "bench_http_health: wrk failed\n";
        return 1;
    }
    // Reached only when every round succeeded, so both vectors hold ROUNDS values. Medians of
    // 100000 and 70000 requests/s would print a ratio of 70.0 %.
    double b = median(bare), a = median(full);
    std::printf("GET /health, wrk %s, median of %d rounds, one loop thread each\n", WRK_ARGS,
                ROUNDS);
    std::printf("  bare Beast server : %10.0f requests/s\n", b);
    std::printf("  Application       : %10.0f requests/s\n", a);
    std::printf("  ratio             : %10.1f %% (target >= 70 %%)\n", 100.0 * a / b);
    return 0;
}
