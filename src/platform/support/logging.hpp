#pragma once
// Logging of the service: one sink on the standard error stream shared by every named logger,
// lines of the form "2024-05-01 12:00:00 - tulmex_ombrel.nodes.registry - INFO - message".
//
// Loggers are named after their dotted module name and may be made at any time: before
// setup_logging they write warnings and above; setup_logging then moves every logger, old and
// new, to the threshold it names.
#include <spdlog/logger.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::support {

// The threshold that a level name stands for, in any case: debug, info, warning (or warn),
// error, critical (or fatal), notset (everything is written); any other name gives info.
spdlog::level::level_enum log_level_from_name(std::string_view name);

// The level as it appears in a line: DEBUG, INFO, WARNING, ERROR, CRITICAL.
std::string_view log_level_text(spdlog::level::level_enum level);

// Sets the threshold of all loggers from a level name (see log_level_from_name). May be called
// again; there is still one sink on stderr.
void setup_logging(std::string_view level_name);

// The current threshold.
spdlog::level::level_enum log_threshold();

// The logger with this name, made on first use; thread-safe.
std::shared_ptr<spdlog::logger> get_logger(const std::string& name);

// A formatter that writes the service's line format (without the line feed being part of the
// message). Sinks added beside the stderr one use it to produce identical lines.
std::unique_ptr<spdlog::formatter> make_log_formatter();

// Collects the formatted lines of every logger while it exists (stderr still receives them).
// Meant for tests; lines are held without their line feed.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    void clear();

  private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace ombrel::support
