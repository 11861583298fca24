// POST /ui-store/{key} under load, beside GET /health of the same server in the same run: wrk
// (2 threads, 50 connections) against one Application on one loop thread. Prints the medians of
// a few rounds of requests/s and p99 latency for both, and the ratio of the two throughputs. The
// store path adds body validation, the JSON text check and a store operation to the request.
#include <unistd.h>

#include <algorithm>
#include <boost/json/object.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/application.hpp"
#include "platform/http/server.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/api/ui_store.hpp"

#include "median.hpp"

namespace {

namespace asio = boost::asio;
using namespace ombrel;

// The program starts a server on a second thread and drives it from the main thread by running wrk
// as a child process. Each round measures /health and then the store route, and run_wrk turns
// wrk's printed report into figures. A failed run ends the rounds, but the server is still
// stopped, its thread joined and the script file removed before the exit code is chosen.
constexpr int ROUNDS = 3;
constexpr const char* WRK_ARGS = "-t2 -c50 -d3s --latency";

// 100 keys in turn, each with the front end's kind of text.
constexpr const char* POST_SCRIPT = R"(
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"data": "{\\"theme\\": \\"dark\\", \\"layout\\": \\"grid\\", \\"panels\\": [1, 2, 3]}"}'
local n = 0
request = function()
  n = n + 1
  return wrk.format(nil, "/ui-store/key-" .. (n % 100))
end
)";

struct Figures {
    double requests_per_second = 0;
    double p99_ms = 0;
};

// wrk picks the unit by size: 850us becomes 0.85 and 1.20s becomes 1200, while ms passes through
// unchanged.
double to_ms(double value, const std::string& unit) {
    if (unit == "us") return value / 1000.0;
    if (unit == "s") return value * 1000.0;
    return value;
}

// An empty script means plain GET requests. The result is empty when wrk cannot be started, fails,
// reports error statuses or prints no recognisable figures.
std::optional<Figures> run_wrk(const std::string& url, const std::string& script) {
    std::string cmd = std::string("wrk ") + WRK_ARGS;
    if (!script.empty()) cmd += " -s " + script;
    cmd += " " + url + " 2>&1";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    // wrk can exit with 0 although the server answered with errors, so its "Non-2xx" line is
    // checked too; otherwise quick refusals would count as throughput.
    if (::pclose(pipe) != 0 || out.find("Non-2xx") != std::string::npos) {
        std::cerr << out;
        return std::nullopt;
    }
    // The matches point into the output string, which must stay unchanged until they are
    // converted. The 99% line is there only because WRK_ARGS asks for --latency.
    std::smatch rps, p99;
    if (!std::regex_search(out, rps, std::regex(R"(Requests/sec:\s+([0-9.]+))")) ||
        !std::regex_search(out, p99, std::regex(R"(99%\s+([0-9.]+)(us|ms|s))")))
        return std::nullopt;
    return Figures{std::stod(rps[1]), to_ms(std::stod(p99[1]), p99[2])};
}

using ombrel::bench::median;

}  // namespace

int main() {
    if (std::system("command -v wrk >/dev/null 2>&1") != 0) {
        std::cout << "bench_api_ui_store: wrk not found, skipped\n";
        return 0;
    }
    const auto script = std::filesystem::temp_directory_path() /
                        ("bench_api_ui_store_" + std::to_string(::getpid()) + ".lua");
    // The temporary stream is destroyed at the end of this statement, so the script is flushed and
    // closed before wrk reads it.
    std::ofstream(script) << POST_SCRIPT;

    http::Application app({.title = "Bench", .version = "1.0.0"});
    app.include(api::make_ui_store_router(api::process_services()));
    app.add_route(
        {.method = "GET",
         .path = "/health",
         .operation = "health_check",
         .handler = [](http::Request&) -> asio::awaitable<http::Response> {
             co_return http::json_response(200, boost::json::object{{"status", "healthy"}});
         }});
    http::ServerOptions options;
    options.port = 0;
    options.access_log = false;
    options.handle_signals = false;
    options.log_level = "warning";
    http::Server server(app, options);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.listen());
    std::thread loop([&] { server.run(); });

    std::vector<double> health_rps, health_p99, post_rps, post_p99;
    bool ok = true;
    for (int round = 0; round < ROUNDS && ok; ++round) {
        auto health = run_wrk(base + "/health", "");
        // The URL supplies the host and port; the script's request() sets the path for each
        // request.
        auto post = run_wrk(base + "/ui-store/", script.string());
        // A round counts only if both runs succeed, which keeps the four vectors the same length.
        ok = health && post;
        if (ok) {
            health_rps.push_back(health->requests_per_second);
            health_p99.push_back(health->p99_ms);
            post_rps.push_back(post->requests_per_second);
            post_p99.push_back(post->p99_ms);
        }
    }
    // This is reached after a failure as well: destroying a thread that was not joined would
    // terminate the program.
    server.stop();
    loop.join();
    std::filesystem::remove(script);
    if (!ok) {
        std::cerr << "bench_api_ui_store: wrk failed\n";
        return 1;
    }
    const double h = median(health_rps), p = median(post_rps);
    std::printf("wrk %s, median of %d rounds, one loop thread\n", WRK_ARGS, ROUNDS);
    std::printf("  GET /health          : %10.0f requests/s   p99 %7.2f ms\n", h,
                median(health_p99));
    std::printf("  POST /ui-store/{key} : %10.0f requests/s   p99 %7.2f ms\n", p, median(post_p99));
    // 40 000 against 50 000 requests/s prints 80.0 %.
    std::printf("  ratio POST / health  : %10.1f %%\n", 100.0 * p / h);
    return 0;
}
