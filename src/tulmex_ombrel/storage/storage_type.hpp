#pragma once
// The storage type a factory reads from its environment variable when it first makes a store.
#include <string>

namespace ombrel::storage {

// The variable's value lower-cased, "memory" when unset. Memory is the only back end: every
// value gives the in-memory store.
std::string storage_type_from_env(const char* variable);

}  // namespace ombrel::storage
