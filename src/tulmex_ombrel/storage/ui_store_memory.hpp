#pragma once
// Strings of front-end state in process memory, under one re-entrant lock held for each whole
// operation (never across a suspension).
#include <cstddef>
#include <mutex>
#include <string_view>

#include "platform/support/ordered_map.hpp"
#include "tulmex_ombrel/storage/ui_store_base.hpp"

namespace ombrel::storage {

class InMemoryUIStoreStorage : public UIStoreStorage {
  public:
    boost::asio::awaitable<void> store_ui_data(std::string key, std::string data) override;
    boost::asio::awaitable<std::optional<std::string>> get_ui_data(std::string key) override;
    boost::asio::awaitable<std::vector<std::string>> list_ui_keys() override;
    boost::asio::awaitable<bool> delete_ui_data(std::string key) override;
    boost::asio::awaitable<void> clear_all() override;
    boost::asio::awaitable<StorageStats> get_storage_stats() override;

  private:
    std::recursive_mutex mutex_;
    OrderedMap<std::string, std::string> entries_;
};

// Code points of UTF-8 text: every byte that does not continue a sequence starts one.
std::size_t code_point_count(std::string_view utf8);

}  // namespace ombrel::storage
