/*
 * The constructor saves the variable's present value and the destructor puts it back, so nested
 * scopes on one name unwind in reverse order.
 */
#pragma once
// One environment variable set (or unset) for a scope, and restored afterwards.
#include <cstdlib>
#include <optional>
#include <string>

namespace ombrel::testing {

class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // Copied into a string, since a later setenv may invalidate getenv's pointer; no value
        // records that the variable was unset.
        if (const char* old = std::getenv(name)) saved_ = old;
        set(value);
    }
    ~ScopedEnv() { set(saved_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace ombrel::testing
