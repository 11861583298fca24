#pragma once
// Strings of front-end state in the SQLite file: one row per key, in the order of first
// storing (a key stored again after a delete goes to the end), each with its size in code
// points so the statistics need not read the texts.
#include <memory>

#include "tulmex_ombrel/storage/sqlite_file.hpp"
#include "tulmex_ombrel/storage/ui_store_base.hpp"

namespace ombrel::storage {

class SqliteUIStoreStorage : public UIStoreStorage {
  public:
    explicit SqliteUIStoreStorage(std::shared_ptr<SqliteFile> file);

    boost::asio::awaitable<void> store_ui_data(std::string key, std::string data) override;
    boost::asio::awaitable<std::optional<std::string>> get_ui_data(std::string key) override;
    boost::asio::awaitable<std::vector<std::string>> list_ui_keys() override;
    boost::asio::awaitable<bool> delete_ui_data(std::string key) override;
    boost::asio::awaitable<void> clear_all() override;
    boost::asio::awaitable<StorageStats> get_storage_stats() override;

  private:
    std::shared_ptr<SqliteFile> file_;
};

}  // namespace ombrel::storage
