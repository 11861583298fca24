#pragma once
// Data sets in PostgreSQL, each in its stored form (value_codec.hpp) under its id, in the order
// of first storing, with the id counter beside them, so instances on one database hand out
// distinct ids. A read decodes a new DataSet: two reads give two objects of the same content.
#include <memory>

#include "tulmex_ombrel/storage/dataset_base.hpp"
#include "tulmex_ombrel/storage/postgres_database.hpp"

namespace ombrel::storage {

class PostgresDataSetStorage : public DataSetStorage {
  public:
    explicit PostgresDataSetStorage(std::shared_ptr<PostgresDatabase> db);

    // ValueError for a data set of a plug-in's own class (it has no stored form).
    boost::asio::awaitable<void> store_dataset(std::int64_t dataset_id,
                                               std::shared_ptr<models::DataSet> dataset) override;
    boost::asio::awaitable<std::shared_ptr<models::DataSet>> get_dataset(
        std::int64_t dataset_id) override;
    boost::asio::awaitable<std::vector<std::int64_t>> list_datasets() override;
    boost::asio::awaitable<bool> delete_dataset(std::int64_t dataset_id) override;
    boost::asio::awaitable<std::int64_t> get_next_id() override;
    boost::asio::awaitable<void> clear_all() override;
    boost::asio::awaitable<StorageStats> get_storage_stats() override;

  private:
    std::shared_ptr<PostgresDatabase> db_;
};

}  // namespace ombrel::storage
