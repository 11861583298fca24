// The in-memory data-set store and its id counter.
#include "tulmex_ombrel/storage/dataset_memory.hpp"

#include "platform/support/error.hpp"
#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::storage {

namespace asio = boost::asio;
using Lock = std::lock_guard<std::recursive_mutex>;

// Each body runs to its end without a co_await, so the lock is never held across a suspension.

asio::awaitable<void> InMemoryDataSetStorage::store_dataset(
    std::int64_t dataset_id, std::shared_ptr<models::DataSet> dataset) {
    // A null entry would read back as "absent" while still being listed.
    if (!dataset) throw ValueError("Cannot store an empty data set");
    Lock lock(mutex_);
    datasets_.insert_or_assign(dataset_id, std::move(dataset));
    if (dataset_id >= next_id_) next_id_ = dataset_id + 1;
    co_return;
}

asio::awaitable<std::shared_ptr<models::DataSet>> InMemoryDataSetStorage::get_dataset(
    std::int64_t dataset_id) {
    Lock lock(mutex_);
    const auto* found = datasets_.find(dataset_id);
    co_return found ? *found : nullptr;
}

asio::awaitable<std::vector<std::int64_t>> InMemoryDataSetStorage::list_datasets() {
    Lock lock(mutex_);
    co_return datasets_.keys();
}

asio::awaitable<bool> InMemoryDataSetStorage::delete_dataset(std::int64_t dataset_id) {
    Lock lock(mutex_);
    co_return datasets_.erase(dataset_id);
}

asio::awaitable<std::int64_t> InMemoryDataSetStorage::get_next_id() {
    Lock lock(mutex_);
    co_return next_id_++;
}

asio::awaitable<void> InMemoryDataSetStorage::clear_all() {
    Lock lock(mutex_);
    datasets_.clear();
    next_id_ = 1;
    co_return;
}

asio::awaitable<StorageStats> InMemoryDataSetStorage::get_storage_stats() {
    Lock lock(mutex_);
    std::int64_t designs = 0;
    for (const auto& [id, dataset] : datasets_)
        if (dataset) designs += static_cast<std::int64_t>(dataset->n_designs());
    StorageStats stats;
    stats.insert_or_assign("total_datasets", static_cast<std::int64_t>(datasets_.size()));
    stats.insert_or_assign("total_designs", designs);
    stats.insert_or_assign("next_dataset_id", next_id_);
    co_return stats;
}

}  // namespace ombrel::storage
