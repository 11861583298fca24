#pragma once
// The run configuration of the entry point: defaults, environment, command line, banner.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::entry {

struct RunConfig {
    std::string host = "127.0.0.1";
    int port = 8000;
    std::string log_level = "info";
    int workers = 1;
    bool access_log = true;
    // Host names answered besides loopback names and the bound address; "*" for any.
    std::vector<std::string> allowed_hosts{};
    int max_connections = 1000;  // open at once; more wait until one closes
    // Threads for the connections; 0: the server's default (the number of cores, at most 8).
    int io_threads = 0;
};

// What the command line gave; absent members were not given.
struct CommandLine {
    std::optional<std::string> host{};
    std::optional<int> port{};
    std::optional<std::string> config{};
    std::optional<std::string> log_level{};
    std::optional<int> workers{};
};

// Reads a variable; nothing when it is not set (an empty value is set).
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_env();

// Builds the configuration from the environment. Throws ValueError when OMBREL_PORT or
// OMBREL_WORKERS is set but is not a whole number, or OMBREL_MAX_CONNECTIONS or
// OMBREL_IO_THREADS is not one of at least 1. OMBREL_ALLOWED_HOSTS is split at each ',' and the
// pieces trimmed; empty ones go.
RunConfig config_from_env(const EnvLookup& env);

// Applies the command-line overrides: a non-empty host, a non-zero port or worker count, a level.
void apply_command_line(RunConfig& config, const CommandLine& cli);

// A decimal whole number with optional blanks around it and an optional sign.
std::optional<long long> parse_whole_number(const std::string& text);

std::string banner(const RunConfig& config);
std::string help_epilog();

}  // namespace ombrel::entry
