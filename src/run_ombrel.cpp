// run_ombrel: reads the command line, the configuration file and the environment, sets up
// logging, builds the application, prints the banner and serves until interrupted.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>

#include "platform/http/server.hpp"
#include "platform/support/descriptor_limit.hpp"
#include "platform/support/dotenv.hpp"
#include "platform/support/logging.hpp"
#include "platform/support/worker_processes.hpp"
#include "run_config.hpp"
#include "tulmex_ombrel/api/main.hpp"
#include "tulmex_ombrel/storage/sqlite_file.hpp"
#include "tulmex_ombrel/storage/storage_type.hpp"

namespace {

using ombrel::entry::CommandLine;
using ombrel::entry::RunConfig;

// Parses the command line; returns an exit status when the process must end here.
std::optional<int> parse_command_line(int argc, char** argv, CommandLine& cli) {
    CLI::App parser("Tulmex Ombrel - Production Server", "run_ombrel");
    parser.footer("\n" + ombrel::entry::help_epilog());
    parser.get_formatter()->column_width(30);
    std::string host, config, log_level;
    int port = 0, workers = 0;
    auto* host_opt = parser.add_option("--host", host, "Host to bind to (overrides OMBREL_HOST)");
    auto* port_opt = parser.add_option("--port", port, "Port to bind to (overrides OMBREL_PORT)");
    auto* config_opt =
        parser.add_option("--config", config, "Path to configuration file (.env format)");
    auto* level_opt =
        parser.add_option("--log-level", log_level, "Logging level (overrides OMBREL_LOG_LEVEL)")
            ->check(CLI::IsMember({"debug", "info", "warning", "error"}));
    auto* workers_opt = parser.add_option("--workers", workers,
                                          "Number of worker processes (overrides OMBREL_WORKERS)");
    bool version = false;
    parser.add_flag("--version", version, "Show the version and exit");
    try {
        parser.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return parser.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr
            << "usage: run_ombrel [-h] [--host HOST] [--port PORT] [--config CONFIG]\n"
               "                  [--log-level {debug,info,warning,error}] [--workers WORKERS]\n"
               "                  [--version]\n"
            << "run_ombrel: error: " << e.what() << "\n";
        return 2;
    }
    if (version) {
        std::cout << "Tulmex Ombrel v1.0.0\n";
        return 0;
    }
    if (*host_opt) cli.host = host;
    if (*port_opt) cli.port = port;
    if (*config_opt) cli.config = config;
    if (*level_opt) cli.log_level = log_level;
    if (*workers_opt) cli.workers = workers;
    return std::nullopt;
}

// --config when it names an existing file, else .env in the working directory, else nothing.
void load_configuration_file(const CommandLine& cli) {
    std::error_code ec;
    if (cli.config && !cli.config->empty() && std::filesystem::exists(*cli.config, ec)) {
        ombrel::support::load_dotenv(*cli.config);
    } else if (std::filesystem::exists(".env", ec)) {
        ombrel::support::load_dotenv(".env");
    }
}

// Worker processes share the service's state only when every store lives in PostgreSQL.
bool state_shared_between_processes() {
    for (const char* variable :
         {"DATASET_STORAGE_TYPE", "WORKFLOW_STORAGE_TYPE", "UI_STORE_STORAGE_TYPE"})
        if (ombrel::storage::storage_type_from_env(variable) != "postgres") return false;
    return true;
}

// Serves until stopped; the exit status of the process (or of one worker).
int serve(ombrel::http::Application& app, const RunConfig& config, bool share_port) {
    try {
        auto reason = ombrel::http::run_server(
            app, {.host = config.host,
                  .port = static_cast<unsigned short>(config.port),
                  .log_level = config.log_level,
                  .access_log = config.access_log,
                  .allowed_hosts = config.allowed_hosts,
                  .allowed_hosts_setting = "OMBREL_ALLOWED_HOSTS",
                  .max_connections = static_cast<std::size_t>(config.max_connections),
                  .io_threads = config.io_threads > 0 ? static_cast<std::size_t>(config.io_threads)
                                                      : ombrel::http::default_io_threads(),
                  .reuse_port = share_port});
        if (reason == ombrel::http::StopReason::SIGNAL && !share_port)
            std::cout << "\nShutting down Tulmex Ombrel...\n";
    } catch (const std::exception& e) {
        std::cout << "Error starting server: " << e.what() << "\n" << std::flush;
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine cli;
    if (auto status = parse_command_line(argc, argv, cli)) return *status;

    load_configuration_file(cli);

    RunConfig config;
    try {
        config = ombrel::entry::config_from_env(ombrel::entry::process_env());
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    ombrel::entry::apply_command_line(config, cli);

    ombrel::support::setup_logging(config.log_level);
    auto log = ombrel::support::get_logger("tulmex_ombrel.run_ombrel");
    // Each connection holds a descriptor; the usual soft limit would run out long before the cap.
    if (auto limit = ombrel::support::raise_descriptor_limit(); limit.now != limit.before)
        log->debug("Descriptor limit raised from {} to {}", limit.before, limit.now);

    std::unique_ptr<ombrel::http::Application> app;
    try {
        app = ombrel::api::create_app();
    } catch (const ombrel::storage::StorageUnavailable& e) {
        // Before the banner: a service that cannot keep its state must not look started.
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }

    std::cout << ombrel::entry::banner(config) << std::flush;

    if (config.workers <= 1) return serve(*app, config, false);

    if (!state_shared_between_processes()) {
        // Every worker would hold its own in-memory state, so workflows would not be shared.
        log->warn(
            "Multiple workers are not supported: the application lives in this process "
            "and its state is not shared between processes; start with --workers 1");
        return 1;
    }
    // Each worker listens on the port itself; the kernel spreads the connections over them.
    ombrel::support::WorkersEnd end;
    try {
        end = ombrel::support::run_worker_processes(config.workers,
                                                    [&] { return serve(*app, config, true); });
    } catch (const std::exception& e) {
        std::cout << "Error starting server: " << e.what() << "\n";
        return 1;
    }
    if (end.failed > 0) {
        log->error("{} of {} worker processes failed", end.failed, config.workers);
        return 1;
    }
    if (end.signalled) std::cout << "\nShutting down Tulmex Ombrel...\n";
    return 0;
}
