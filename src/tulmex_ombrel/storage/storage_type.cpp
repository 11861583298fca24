#include "tulmex_ombrel/storage/storage_type.hpp"

#include <cctype>
#include <cstdlib>

namespace ombrel::storage {

std::string storage_type_from_env(const char* variable) {
    const char* raw = std::getenv(variable);
    std::string type = raw ? raw : "memory";
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type;
}

}  // namespace ombrel::storage
