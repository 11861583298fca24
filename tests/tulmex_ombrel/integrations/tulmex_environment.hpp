/*
 * The constructor walks a fixed list of names, saving each old value before setting or unsetting
 * it, and the destructor plays the saved values back. The environment belongs to the whole
 * process, so overlapping instances must end in reverse order of creation, and a name outside the
 * list is ignored.
 */
#pragma once
// Sets the TULMEX_* variables for one test and restores what was there before.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

class TulmexEnvironment {
  public:
    // Variables not named are unset for the duration.
    explicit TulmexEnvironment(const std::map<std::string, std::string>& values) {
        for (const char* name :
             {"TULMEX_BASE_URL", "TULMEX_TIMEOUT", "TULMEX_MAX_RETRIES", "TULMEX_API_KEY",
              "TULMEX_REQUEST_DEADLINE", "TULMEX_MAX_RESPONSE_MB"}) {
            const char* old = std::getenv(name);
            // The text is copied before the variable changes, since setenv may invalidate the
            // pointer from getenv. nullopt records that the variable was unset, which differs from
            // being empty.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            auto it = values.find(name);
            if (it != values.end())
                ::setenv(name, it->second.c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    ~TulmexEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // A copy would restore the same saved values a second time, possibly over newer settings.
    TulmexEnvironment(const TulmexEnvironment&) = delete;
    TulmexEnvironment& operator=(const TulmexEnvironment&) = delete;

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};
