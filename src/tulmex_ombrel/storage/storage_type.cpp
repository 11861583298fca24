// Reading a store's type from its environment variable.
#include "tulmex_ombrel/storage/storage_type.hpp"

#include <cctype>
#include <cstdlib>

#include "platform/support/logging.hpp"

namespace ombrel::storage {

// Turns an environment variable into an index into the caller's table of names: the value is
// lower-cased, then compared with each name in turn, and index 0 is the fallback.
std::string storage_type_from_env(const char* variable) {
    const char* raw = std::getenv(variable);
    std::string type = raw ? raw : "memory";
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold.
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type;
}

std::size_t select_backend(const char* variable, std::span<const std::string_view> names) {
    const std::string type = storage_type_from_env(variable);
    // Only the value was lower-cased, so a name with a capital would never match.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == type) return i;
    std::string known;
    for (auto name : names) known += (known.empty() ? "" : ", ") + std::string(name);
    support::get_logger("tulmex_ombrel.storage")
        ->warn("{} is '{}', which is no storage type ({}); using the in-memory store", variable,
               std::getenv(variable), known);
    return 0;
}

}  // namespace ombrel::storage
