// The logger hub, the line format and the level names.
#include "platform/support/logging.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <unordered_map>

namespace ombrel::support {
namespace {

using Level = spdlog::level::level_enum;

// spdlog names its levels "warning", "err", ...; our lines carry the capitalised full names.
class LevelFlag final : public spdlog::custom_flag_formatter {
  public:
    // Stands for the %* flag in the line pattern and writes the level through log_level_text, so
    // the names in the lines come from that one switch.
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        auto text = log_level_text(msg.level);
        dest.append(text.data(), text.data() + text.size());
    }
    // The pattern formatter clones a custom flag when it compiles a pattern, and again when the
    // formatter itself is cloned.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

// The process-wide root: one distributing sink that every logger writes to, and the threshold.
class Hub {
  public:
    static Hub& instance() {
        // Never destroyed: loggers may still be used while other statics are torn down at exit.
        static Hub* hub = new Hub;
        return *hub;
    }

    std::shared_ptr<spdlog::logger> get(const std::string& name) {
        // One lock covers the lookup, the creation and the insertion, so two threads asking for
        // the same new name get the same logger, and a threshold change cannot slip between
        // set_level and emplace.
        std::lock_guard lock(mutex_);
        auto it = loggers_.find(name);
        if (it != loggers_.end()) return it->second;
        auto logger = std::make_shared<spdlog::logger>(name, root_);
        logger->set_level(threshold_);
        // Trace is the lowest level, so each message that is written is also flushed at once.
        logger->flush_on(Level::trace);
        loggers_.emplace(name, logger);
        return logger;
    }

    // Stores the level for loggers made later and updates those already handed out, which share
    // their objects with the map.
    void set_threshold(Level level) {
        std::lock_guard lock(mutex_);
        threshold_ = level;
        for (auto& [name, logger] : loggers_) logger->set_level(level);
    }

    Level threshold() {
        std::lock_guard lock(mutex_);
        return threshold_;
    }

    // These skip mutex_ because the distributing sink locks its own list. Loggers hold only root_,
    // so a sink added here reaches existing loggers too.
    void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) { root_->add_sink(std::move(sink)); }
    void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) { root_->remove_sink(sink); }

  private:
    Hub() : root_(std::make_shared<spdlog::sinks::dist_sink_mt>()) {
        auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        // The formatter belongs to this sink, not to the root, so each sink added beside it has to
        // be given its own.
        err->set_formatter(make_log_formatter());
        root_->add_sink(std::move(err));
    }

    std::mutex mutex_;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> root_;
    std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers_;
    Level threshold_ = Level::warn;
};

}  // namespace

Level log_level_from_name(std::string_view name) {
    std::string upper(name);
    // toupper is undefined for negative values other than EOF, hence the unsigned char parameter.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    static const std::unordered_map<std::string, Level> table = {
        {"DEBUG", Level::debug},    {"INFO", Level::info},    {"WARNING", Level::warn},
        {"WARN", Level::warn},      {"ERROR", Level::err},    {"CRITICAL", Level::critical},
        {"FATAL", Level::critical}, {"NOTSET", Level::trace},
    };
    // The name is upper-cased but not trimmed, so "Warn" is found while " warn" falls back to
    // info.
    auto it = table.find(upper);
    return it == table.end() ? Level::info : it->second;
}

std::string_view log_level_text(Level level) {
    switch (level) {
        case Level::trace:
            return "TRACE";
        case Level::debug:
            return "DEBUG";
        case Level::info:
            return "INFO";
        case Level::warn:
            return "WARNING";
        case Level::err:
            return "ERROR";
        case Level::critical:
            return "CRITICAL";
        // Covers the values that are not message severities, such as off.
        default:
            return "NOTSET";
    }
}

void setup_logging(std::string_view level_name) {
    Hub::instance().set_threshold(log_level_from_name(level_name));
}

Level log_threshold() {
    return Hub::instance().threshold();
}

std::shared_ptr<spdlog::logger> get_logger(const std::string& name) {
    return Hub::instance().get(name);
}

std::unique_ptr<spdlog::formatter> make_log_formatter() {
    auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local);
    // The flag has to be registered before set_pattern, which compiles the pattern with the flags
    // known at that moment.
    f->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S - %n - %* - %v");
    return f;
}

// Keeps formatted lines in memory. The base class holds mutex_ around sink_it_, so that method
// must not lock it again, while lines() and clear() are called from outside and must.
class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, so the caller can read it while other threads go on
        // logging.
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        // The formatter ends each line with the platform's line break, which is stripped here; an
        // empty message still yields a line with its time, name and level.
        std::string line(buf.data(), buf.size());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines_.push_back(std::move(line));
    }
    void flush_() override {}

  private:
    std::vector<std::string> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
    // Set before the sink joins the hub, so the first captured line already has the service's
    // format. Loggers filter by threshold before any sink is called, so messages below it are not
    // captured.
    sink_->set_formatter(make_log_formatter());
    Hub::instance().add_sink(sink_);
}

LogCapture::~LogCapture() {
    // The hub holds a shared reference as well, so without this the sink would go on collecting
    // after the capture is gone.
    Hub::instance().remove_sink(sink_);
}

std::vector<std::string> LogCapture::lines() const {
    return sink_->lines();
}
void LogCapture::clear() {
    sink_->clear();
}

}  // namespace ombrel::support
