#pragma once
// Loggers of the HTTP layer ("http.server", "http.access"), made on first use. They keep the
// server's own line format and write to the standard error stream; the server sets their
// levels from its options (info until then).
#include <memory>
#include <string>

namespace spdlog {
class logger;
}

namespace ombrel::http {

std::shared_ptr<spdlog::logger> http_logger(const std::string& name);

}  // namespace ombrel::http
