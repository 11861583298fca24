#pragma once
// Which back end a factory makes, from its environment variable (read when it first makes a
// store). Each factory lists its back ends in a table, memory first:
//
//   const Backend<UIStoreStorage> backends[] = {
//       {"memory", [] { return std::make_shared<InMemoryUIStoreStorage>(); }},
//       {"sqlite", [] { return make_sqlite_ui_store(); }},
//   };
//   auto store = select_store<UIStoreStorage>("UI_STORE_STORAGE_TYPE", backends);
//
// A further back end is one more row. The value is compared case-insensitively; unset means
// "memory"; a value that names no back end also gives the first row, with one WARNING naming
// the variable and the value, so a typo is seen rather than silently keeping data in memory.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::storage {

template <class Store>
struct Backend {
    std::string_view name;
    std::function<std::shared_ptr<Store>()> make;
};

// The variable's value lower-cased, "memory" when unset.
std::string storage_type_from_env(const char* variable);

// The index of the name the variable selects among `names` (0 when it names none, warned).
std::size_t select_backend(const char* variable, std::span<const std::string_view> names);

template <class Store>
std::shared_ptr<Store> select_store(const char* variable,
                                    std::span<const Backend<Store>> backends) {
    std::vector<std::string_view> names;
    names.reserve(backends.size());
    for (const auto& b : backends) names.push_back(b.name);
    return backends[select_backend(variable, names)].make();
}

}  // namespace ombrel::storage
