#pragma once
// The data-set store: data sets under integer ids. Operations are asynchronous so that a back
// end may wait on I/O; the stores keep the objects they are given, never copies.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "tulmex_ombrel/storage/storage_stats.hpp"

namespace ombrel::models {
class DataSet;
}

namespace ombrel::storage {

class DataSetStorage {
  public:
    virtual ~DataSetStorage() = default;

    virtual boost::asio::awaitable<void> store_dataset(
        std::int64_t dataset_id, std::shared_ptr<models::DataSet> dataset) = 0;
    // Null when nothing is stored under the id.
    virtual boost::asio::awaitable<std::shared_ptr<models::DataSet>> get_dataset(
        std::int64_t dataset_id) = 0;
    // Ids in the order in which they were first stored; a snapshot.
    virtual boost::asio::awaitable<std::vector<std::int64_t>> list_datasets() = 0;
    // True when the id was there and is now removed.
    virtual boost::asio::awaitable<bool> delete_dataset(std::int64_t dataset_id) = 0;
    // Hands out the counter's value and raises it by one.
    virtual boost::asio::awaitable<std::int64_t> get_next_id() = 0;
    virtual boost::asio::awaitable<void> clear_all() = 0;
    // total_datasets, total_designs, next_dataset_id.
    virtual boost::asio::awaitable<StorageStats> get_storage_stats() = 0;
};

}  // namespace ombrel::storage
