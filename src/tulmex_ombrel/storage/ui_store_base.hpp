#pragma once
// The UI store: strings of front-end state (JSON text, kept unchanged and unchecked) under
// free-form keys.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tulmex_ombrel/storage/storage_stats.hpp"

namespace ombrel::storage {

class UIStoreStorage {
  public:
    virtual ~UIStoreStorage() = default;

    virtual boost::asio::awaitable<void> store_ui_data(std::string key, std::string data) = 0;
    virtual boost::asio::awaitable<std::optional<std::string>> get_ui_data(std::string key) = 0;
    // Keys in the order in which they were first stored; a snapshot.
    virtual boost::asio::awaitable<std::vector<std::string>> list_ui_keys() = 0;
    virtual boost::asio::awaitable<bool> delete_ui_data(std::string key) = 0;
    virtual boost::asio::awaitable<void> clear_all() = 0;
    // total_entries, total_size_bytes (the latter counts code points, not bytes).
    virtual boost::asio::awaitable<StorageStats> get_storage_stats() = 0;
};

}  // namespace ombrel::storage
