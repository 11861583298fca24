#pragma once
// Strings of front-end state in PostgreSQL: one row per key, in the order of first storing (a
// key stored again after a delete goes to the end), each with its size in code points so the
// statistics need not read the texts. Keys and texts are kept as bytes, since the client's
// strings may hold what PostgreSQL's text refuses (a NUL). Nothing is kept in the process, so
// every instance on the database sees the same store.
#include <memory>

#include "tulmex_ombrel/storage/postgres_database.hpp"
#include "tulmex_ombrel/storage/ui_store_base.hpp"

namespace ombrel::storage {

class PostgresUIStoreStorage : public UIStoreStorage {
  public:
    explicit PostgresUIStoreStorage(std::shared_ptr<PostgresDatabase> db);

    boost::asio::awaitable<void> store_ui_data(std::string key, std::string data) override;
    boost::asio::awaitable<std::optional<std::string>> get_ui_data(std::string key) override;
    boost::asio::awaitable<std::vector<std::string>> list_ui_keys() override;
    boost::asio::awaitable<bool> delete_ui_data(std::string key) override;
    boost::asio::awaitable<void> clear_all() override;
    boost::asio::awaitable<StorageStats> get_storage_stats() override;

  private:
    std::shared_ptr<PostgresDatabase> db_;
};

}  // namespace ombrel::storage
