// tulmex_stub: a stand-in for the design tool's REST service, serving design pools from JSON
// files, with fault modes for demos and tests.
//
//   tulmex_stub [--pools DIR] [--host 127.0.0.1] [--port 12344] [--fail-status 503]
//               [--fail-on all|list|pool] [--delay-ms 0] [--drop] [--log-level info]
//
// Once listening it prints one line, "Tulmex stand-in listening on http://HOST:PORT (N pools)",
// so a caller that asked for port 0 learns the port. Stops on SIGINT or SIGTERM.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>

#include "drop_server.hpp"
#include "platform/http/server.hpp"
#include "platform/support/logging.hpp"
#include "stub_app.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ombrel::tulmex_stub;

// The sample pools: below the working directory when run from the repository's root, else
// in the source tree this program was built from.
fs::path default_pools_dir() {
    const fs::path relative = fs::path("tools") / "tulmex_stub" / "pools";
    std::error_code ec;
    if (fs::is_directory(relative, ec)) return relative;
    return fs::path(OMBREL_STUB_SOURCE_POOLS);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App parser("Stand-in for the Tulmex design tool: serves design pools from JSON files",
                    "tulmex_stub");
    std::string pools_dir = default_pools_dir().string();
    std::string host = "127.0.0.1";
    int port = 12344;
    int fail_status = 0;
    std::string fail_on = "all";
    int delay_ms = 0;
    bool drop = false;
    std::string log_level = "info";
    parser.add_option("--pools", pools_dir, "Folder of pool files (*.json)")->capture_default_str();
    parser.add_option("--host", host, "Address to listen on")->capture_default_str();
    parser.add_option("--port", port, "Port to listen on (0: any free port)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    auto* fail_opt =
        parser.add_option("--fail-status", fail_status, "Answer every call with this status")
            ->check(CLI::Range(400, 599));
    parser.add_option("--fail-on", fail_on, "Calls that --fail-status and --drop apply to")
        ->check(CLI::IsMember({"all", "list", "pool"}))
        ->capture_default_str();
    parser.add_option("--delay-ms", delay_ms, "Wait this long before every answer")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    parser.add_flag("--drop", drop, "Close the connection of every call without an answer");
    parser.add_option("--log-level", log_level, "Logging level")
        ->check(CLI::IsMember({"debug", "info", "warning", "error"}))
        ->capture_default_str();
    CLI11_PARSE(parser, argc, argv);

    ombrel::support::setup_logging(log_level);
    FaultOptions faults{.target = parse_fault_target(fail_on),
                        .delay = std::chrono::milliseconds(delay_ms),
                        .drop = drop};
    if (*fail_opt) faults.fail_status = fail_status;

    try {
        std::vector<StubPool> pools = load_pool_folder(pools_dir);
        const std::size_t count = pools.size();
        auto app = make_stub_app(std::move(pools), faults);
        auto announce = [&](unsigned short bound) {
            std::cout << "Tulmex stand-in listening on http://" << host << ":" << bound << " ("
                      << count << " pools from " << pools_dir << ")" << std::endl;
        };
        if (faults.drop) {
            DropServer server(*app, host, static_cast<unsigned short>(port),
                              [faults](const ombrel::http::Request& req) {
                                  auto call = call_of(req.path);
                                  return call && applies(faults, *call);
                              });
            announce(server.port());
            server.run();
        } else {
            ombrel::http::Server server(*app, {.host = host,
                                               .port = static_cast<unsigned short>(port),
                                               .log_level = log_level,
                                               .access_log = true});
            announce(server.listen());
            server.run();
        }
    } catch (const std::exception& e) {
        std::cerr << "tulmex_stub: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
