// The entry point's settings from defaults, environment and command line, and the banner.
#include "run_config.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "platform/support/error.hpp"

namespace ombrel::entry {

// Turns textual settings into a RunConfig and builds the texts shown to the user. config_from_env
// starts from the struct's defaults and overwrites them with what the lookup finds, so a test or
// another source can replace the process environment. apply_command_line has to run after it,
// because it overwrites the same members in place. The lookup made here copies each value out of
// getenv's storage.
EnvLookup process_env() {
    return [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    };
}

std::optional<long long> parse_whole_number(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    // from_chars accepts a minus but neither a plus nor leading blanks, so those are skipped
    // first.
    if (b < e && text[b] == '+') ++b;
    if (b == e) return std::nullopt;
    long long value = 0;
    auto r = std::from_chars(text.data() + b, text.data() + e, value);
    // The parse must consume the whole trimmed text: "80a" stops at the 'a' and is refused, and a
    // value too large for long long sets ec.
    if (r.ec != std::errc{} || r.ptr != text.data() + e) return std::nullopt;
    return value;
}

namespace {

int whole_number_var(const EnvLookup& env, const char* name, int fallback) {
    auto v = env(name);
    if (!v) return fallback;
    auto n = parse_whole_number(*v);
    // The range is checked before the cast, which would otherwise change the value: 3000000000
    // fits long long but not int. A variable set to an empty text throws here too, instead of
    // taking the fallback.
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max())
        throw ValueError(std::string(name) + " must be a whole number, got '" + *v + "'");
    return static_cast<int>(*n);
}

std::vector<std::string> host_list(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        // find gives npos, the largest size_t, when no comma is left; min turns that into the end
        // of the text.
        std::size_t end = std::min(text.find(',', start), text.size());
        std::size_t b = start, e = end;
        while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
        while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
        if (b < e) out.push_back(text.substr(b, e - b));
        start = end + 1;
    }
    return out;
}

}  // namespace

RunConfig config_from_env(const EnvLookup& env) {
    RunConfig c;
    if (auto v = env("OMBREL_HOST")) c.host = *v;
    c.port = whole_number_var(env, "OMBREL_PORT", c.port);
    if (auto v = env("OMBREL_LOG_LEVEL")) c.log_level = *v;
    c.workers = whole_number_var(env, "OMBREL_WORKERS", c.workers);
    if (auto v = env("OMBREL_ACCESS_LOG")) {
        std::string lower;
        for (char ch : *v) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Only "true", in any letter case, enables the log; "1", "yes" and an empty value turn it
        // off.
        c.access_log = lower == "true";
    }
    if (auto v = env("OMBREL_ALLOWED_HOSTS")) c.allowed_hosts = host_list(*v);
    c.max_connections = whole_number_var(env, "OMBREL_MAX_CONNECTIONS", c.max_connections);
    if (c.max_connections < 1)
        throw ValueError("OMBREL_MAX_CONNECTIONS must be at least 1, got '" +
                         std::to_string(c.max_connections) + "'");
    // The lookup comes first to tell unset from zero: unset keeps 0, the server's default, while
    // an explicit 0 is refused.
    if (env("OMBREL_IO_THREADS")) {
        c.io_threads = whole_number_var(env, "OMBREL_IO_THREADS", 0);
        if (c.io_threads < 1)
            throw ValueError("OMBREL_IO_THREADS must be at least 1, got '" +
                             std::to_string(c.io_threads) + "'");
    }
    return c;
}

void apply_command_line(RunConfig& config, const CommandLine& cli) {
    if (cli.host && !cli.host->empty()) config.host = *cli.host;
    // Zero counts as not given, so with OMBREL_PORT=9000 and --port 0 the port stays 9000.
    if (cli.port && *cli.port != 0) config.port = *cli.port;
    if (cli.workers && *cli.workers != 0) config.workers = *cli.workers;
    if (cli.log_level) config.log_level = *cli.log_level;
}

std::string banner(const RunConfig& c) {
    const std::string rule(60, '=');
    const std::string base = "http://" + c.host + ":" + std::to_string(c.port);
    std::string out;
    out += rule + "\n";
    out += "Tulmex Ombrel - Production Server\n";
    out += rule + "\n";
    out += "Host: " + c.host + "\n";
    out += "Port: " + std::to_string(c.port) + "\n";
    out += "Log Level: " + c.log_level + "\n";
    out += "Workers: " + std::to_string(c.workers) + "\n";
    out += "\n";
    out += "API Documentation:\n";
    out += "  - Swagger UI: " + base + "/docs\n";
    out += "  - ReDoc: " + base + "/redoc\n";
    out += "\n";
    out += "Press Ctrl+C to stop the server\n";
    out += rule + "\n";
    return out;
}

std::string help_epilog() {
    auto var = [](std::string name, const char* text) {
        // Pads the name to a fixed column, and would cut one longer than 24 characters;
        // OMBREL_ACCESS_LOG has 17 and gets 7 spaces.
        name.resize(24, ' ');
        return "  " + name + text + "\n";
    };
    std::string out = "Environment Variables:\n";
    // The defaults in these lines are plain text, not read from RunConfig, so a changed default
    // must be changed here as well.
    out += var("OMBREL_HOST", "Server host (default: 127.0.0.1)");
    out += var("OMBREL_PORT", "Server port (default: 8000)");
    out += var("OMBREL_LOG_LEVEL", "Log level (default: info)");
    out += var("OMBREL_WORKERS", "Number of workers (default: 1)");
    out += var("OMBREL_ACCESS_LOG", "Enable access logging (default: true)");
    out += "\nExamples:\n";
    out += "  # Start with default configuration\n  run_ombrel\n\n";
    out += "  # Start on different port\n  run_ombrel --port 9000\n\n";
    out += "  # Use custom config file\n  run_ombrel --config /path/to/config.env\n\n";
    out += "  # Bind to all interfaces for Docker deployment\n  run_ombrel --host 0.0.0.0\n";
    return out;
}

}  // namespace ombrel::entry
