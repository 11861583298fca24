// Requests per second of the whole service (create_app) under wrk at 200 connections, for
// GET /health (answered on the I/O threads) and GET /workflows/{id} (its handler on the state
// loop), with the default number of I/O threads beside the baseline of one thread doing all, as
// the server did before, both measured in this run. Prints medians of a few rounds, the cores
// the server used (its CPU time over the wall time of the load), and the ratios (target >= 2).
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/application.hpp"
#include "platform/http/server.hpp"
#include "tulmex_ombrel/api/main.hpp"

#include "median.hpp"

namespace {

using namespace ombrel;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 3;
// Four wrk threads share the 200 connections, 50 each, for 3 seconds.
constexpr const char* WRK_ARGS = "-t4 -c200 -d3s";

// One wrk run: the rate wrk reported, and the average number of cores this process kept busy
// meanwhile.
struct Load {
    double requests_per_s = 0;
    double cores = 0;
};

// User plus system time of all threads of this process so far. wrk runs as a child process, which
// RUSAGE_SELF leaves out, so the cost of making the load is not charged to the server.
double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // A timeval splits seconds and microseconds: 2 s and 500000 us become 2.5.
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// Loads one path and blocks until wrk exits. The server runs in this same process, so the CPU time
// gained between the two readings is essentially the server's, while this thread mostly waits on
// the pipe.
std::optional<Load> run_wrk(unsigned short port, const std::string& path) {
    std::string cmd = std::string("wrk ") + WRK_ARGS + " http://127.0.0.1:" + std::to_string(port) +
                      path + " 2>&1";
    const double cpu_before = cpu_seconds();
    const auto wall_before = Clock::now();
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    // Taken after pclose, so it includes wrk's start and exit as well as the load itself. With 6 s
    // of CPU time over 3 s of wall time, cores is 2.0.
    const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
    const double cpu = cpu_seconds() - cpu_before;
    std::smatch m;
    // Error answers would be counted in the rate, so a run with any is refused just like one
    // without a rate line; the output is printed for diagnosis.
    if (out.find("Non-2xx") != std::string::npos ||
        !std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
        std::cerr << out;
        return std::nullopt;
    }
    return Load{std::stod(m[1]), cpu / wall};
}

// POST /workflows/ on a plain socket; the new workflow's id.
std::string create_workflow(unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("connect failed");
    const std::string body = R"({"name":"bench","description":"read under load"})";
    // "Connection: close" matters: the loop below reads until the server closes the connection,
    // and on a kept-alive one it would go on waiting after the answer.
    const std::string request =
        "POST /workflows/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nConnection: close\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    // A partial send is treated as a failure rather than continued; the request is short enough to
    // go out in one call.
    if (::send(fd, request.data(), request.size(), 0) != ssize_t(request.size()))
        throw std::runtime_error("send failed");
    std::string answer;
    char buf[4096];
    // Stops at 0, when the peer has closed, and at a negative result, an error. What was received
    // by then is searched for the id.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
    ::close(fd);
    std::smatch m;
    // The raw string needs the "re" delimiter because the pattern itself contains a parenthesis
    // followed by a quote, which would end a plain one. The match allows no space around the
    // colon.
    if (!std::regex_search(answer, m, std::regex(R"re("workflow_id":"([^"]+)")re")))
        throw std::runtime_error("no workflow id in: " + answer);
    return m[1];
}

// The samples of one server configuration; each successful round appends one value to each vector.
struct Figures {
    std::vector<double> health, workflow, health_cores, workflow_cores;
};

using ombrel::bench::median;

}  // namespace

int main() {
    if (std::system("command -v wrk >/dev/null 2>&1") != 0) {
        std::cout << "bench_io_threads: wrk not found, skipped\n";
        return 0;
    }
    try {
        // One application serves all the servers started below, one after another, so state
        // created through the first remains available to the later ones.
        auto app = api::create_app();
        const std::size_t threads = http::default_io_threads();
        std::string workflow;
        Figures one, many;
        for (int round = 0; round < ROUNDS; ++round) {
            // Both configurations run in each round, so drift in the machine's load affects them
            // alike. The thread count is the only option that differs between them.
            for (std::size_t io_threads : {std::size_t{1}, threads}) {
                http::ServerOptions options;
                options.port = 0;
                options.access_log = false;
                options.handle_signals = false;
                options.log_level = "warning";
                options.io_threads = io_threads;
                http::Server server(*app, options);
                // Listening comes before the thread starts, so the port is known and can be
                // connected to at once.
                const unsigned short port = server.listen();
                std::thread loop([&] { server.run(); });
                // Created once, through the first server; the later servers read the same workflow
                // by its id.
                if (workflow.empty()) workflow = create_workflow(port);
                auto health = run_wrk(port, "/health");
                auto read = run_wrk(port, "/workflows/" + workflow);
                // The server is stopped and its thread joined before the results are checked,
                // because leaving this scope by an exception with the thread still joinable would
                // terminate the program.
                server.stop();
                loop.join();
                if (!health || !read) throw std::runtime_error("wrk failed");
                Figures& f = io_threads == 1 ? one : many;
                f.health.push_back(health->requests_per_s);
                f.health_cores.push_back(health->cores);
                f.workflow.push_back(read->requests_per_s);
                f.workflow_cores.push_back(read->cores);
            }
        }
        std::printf("the service under wrk %s, median of %d rounds\n", WRK_ARGS, ROUNDS);
        // Prints one endpoint's block: the baseline's medians, the threaded server's, and the
        // ratio of the two rates. Medians of 50000 and 125000 requests/s give 2.50.
        auto line = [&](const char* what, const std::vector<double>& base,
                        const std::vector<double>& base_cores, const std::vector<double>& fig,
                        const std::vector<double>& fig_cores) {
            std::printf("  %s\n", what);
            std::printf("    1 I/O thread (baseline): %9.0f requests/s on %4.2f cores\n",
                        median(base), median(base_cores));
            std::printf("    %zu I/O threads:          %9.0f requests/s on %4.2f cores\n", threads,
                        median(fig), median(fig_cores));
            std::printf("    ratio:                   %9.2f (target >= 2)\n",
                        median(fig) / median(base));
        };
        line("GET /health", one.health, one.health_cores, many.health, many.health_cores);
        line("GET /workflows/{id} (no nodes)", one.workflow, one.workflow_cores, many.workflow,
             many.workflow_cores);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_io_threads: %s\n", e.what());
        return 1;
    }
}
