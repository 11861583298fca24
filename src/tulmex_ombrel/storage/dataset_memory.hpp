#pragma once
// Data sets in process memory. One re-entrant lock is held for the whole of every operation,
// and no operation suspends while holding it, so each is atomic on the loop and across threads.
#include <mutex>

#include "platform/support/ordered_map.hpp"
#include "tulmex_ombrel/storage/dataset_base.hpp"

namespace ombrel::storage {

class InMemoryDataSetStorage : public DataSetStorage {
  public:
    // Storing under an id at or above the counter moves the counter past it.
    boost::asio::awaitable<void> store_dataset(std::int64_t dataset_id,
                                               std::shared_ptr<models::DataSet> dataset) override;
    boost::asio::awaitable<std::shared_ptr<models::DataSet>> get_dataset(
        std::int64_t dataset_id) override;
    boost::asio::awaitable<std::vector<std::int64_t>> list_datasets() override;
    // Leaves the counter as it is.
    boost::asio::awaitable<bool> delete_dataset(std::int64_t dataset_id) override;
    boost::asio::awaitable<std::int64_t> get_next_id() override;
    // Also sets the counter back to 1.
    boost::asio::awaitable<void> clear_all() override;
    boost::asio::awaitable<StorageStats> get_storage_stats() override;

  private:
    std::recursive_mutex mutex_;
    OrderedMap<std::int64_t, std::shared_ptr<models::DataSet>> datasets_;
    std::int64_t next_id_ = 1;
};

}  // namespace ombrel::storage
