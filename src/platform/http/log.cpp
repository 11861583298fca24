#include "platform/http/log.hpp"

#include <spdlog/spdlog.h>

namespace ombrel::http {

std::shared_ptr<spdlog::logger> http_logger(const std::string& name) {
    if (auto existing = spdlog::get(name)) return existing;
    auto base = spdlog::default_logger();
    auto made = std::make_shared<spdlog::logger>(name, base->sinks().begin(), base->sinks().end());
    made->set_level(base->level());
    try {
        spdlog::register_logger(made);
    } catch (const spdlog::spdlog_ex&) {
        // Another caller registered it first.
        if (auto existing = spdlog::get(name)) return existing;
    }
    return made;
}

}  // namespace ombrel::http
