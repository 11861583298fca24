// The in-memory UI store and its character count.
#include "tulmex_ombrel/storage/ui_store_memory.hpp"

namespace ombrel::storage {

namespace asio = boost::asio;
using Lock = std::lock_guard<std::recursive_mutex>;

// Keeps the UI strings in one ordered map, where each operation locks, works on the map and
// finishes without awaiting anything, so the mutex is released on the thread that took it. Sizes
// are counted in code points by a free function that the SQL stores call as well, which makes the
// size statistic agree between back ends.
std::size_t code_point_count(std::string_view utf8) {
    std::size_t count = 0;
    // Continuation bytes have the form 10xxxxxx: of the two bytes C3 A9, C3 counts and A9 is
    // skipped, giving 1.
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

asio::awaitable<void> InMemoryUIStoreStorage::store_ui_data(std::string key, std::string data) {
    Lock lock(mutex_);
    entries_.insert_or_assign(key, std::move(data));
    co_return;
}

asio::awaitable<std::optional<std::string>> InMemoryUIStoreStorage::get_ui_data(std::string key) {
    Lock lock(mutex_);
    const auto* found = entries_.find(key);
    co_return found ? std::optional<std::string>(*found) : std::nullopt;
}

asio::awaitable<std::vector<std::string>> InMemoryUIStoreStorage::list_ui_keys() {
    Lock lock(mutex_);
    co_return entries_.keys();
}

asio::awaitable<bool> InMemoryUIStoreStorage::delete_ui_data(std::string key) {
    Lock lock(mutex_);
    co_return entries_.erase(key);
}

asio::awaitable<void> InMemoryUIStoreStorage::clear_all() {
    Lock lock(mutex_);
    entries_.clear();
    co_return;
}

asio::awaitable<StorageStats> InMemoryUIStoreStorage::get_storage_stats() {
    Lock lock(mutex_);
    std::int64_t size = 0;
    // Sizes are not stored here, so each call reads all the texts while holding the lock.
    for (const auto& [key, text] : entries_)
        size += static_cast<std::int64_t>(code_point_count(text));
    StorageStats stats;
    stats.insert_or_assign("total_entries", static_cast<std::int64_t>(entries_.size()));
    stats.insert_or_assign("total_size_bytes", size);
    co_return stats;
}

}  // namespace ombrel::storage
