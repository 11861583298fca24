#pragma once
// Loggers of the HTTP layer ("http.server", "http.access"), made on first use with the sinks
// and level of the default logger so they follow the service's logging set-up.
#include <memory>
#include <string>

namespace spdlog {
class logger;
}

namespace ombrel::http {

std::shared_ptr<spdlog::logger> http_logger(const std::string& name);

}  // namespace ombrel::http
