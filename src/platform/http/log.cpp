// The HTTP layer's two loggers and their sink on the standard error stream.
#include "platform/http/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace ombrel::http {

std::shared_ptr<spdlog::logger> http_logger(const std::string& name) {
    if (auto existing = spdlog::get(name)) return existing;
    // One sink for both loggers: log lines belong on the standard error stream, whatever the
    // entry point (or its absence) made of spdlog's default logger, which writes to stdout.
    static const auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    auto made = std::make_shared<spdlog::logger>(name, sink);
    made->set_level(spdlog::level::info);
    try {
        spdlog::register_logger(made);
    } catch (const spdlog::spdlog_ex&) {
        // Another caller registered it first.
        if (auto existing = spdlog::get(name)) return existing;
    }
    return made;
}

}  // namespace ombrel::http
