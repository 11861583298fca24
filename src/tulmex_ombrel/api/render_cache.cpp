/*
 * Keeps rendered texts in a list ordered by use, with a sorted index from key to list position and
 * a running byte total, all guarded by one mutex. A lookup answers only while the object the text
 * was made from still lives and is the one asked about; a hit moves to the front, a mismatch is
 * dropped. Keeping a text removes the key's old entry first, then evicts from the back until the
 * new one fits.
 */
#include "tulmex_ombrel/api/render_cache.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "platform/support/error.hpp"
#include "tulmex_ombrel/integrations/tulmex_config.hpp"

namespace ombrel::api {

namespace {

bool same_object(const std::weak_ptr<const void>& kept, const std::shared_ptr<const void>& now) {
    // Two empty pointers compare as the same owner, so the null and expired tests are needed too.
    // Comparing owners instead of addresses also tells a new object from a dead one whose address
    // it reuses.
    return now && !kept.expired() && !kept.owner_before(now) && !now.owner_before(kept);
}

}  // namespace

std::size_t render_cache_budget(const char* text) {
    if (!text) return DEFAULT_RENDER_CACHE_MB << 20;
    const int mebibytes = integrations::parse_retries_text(text, "OMBREL_RENDER_CACHE_MB");
    if (mebibytes < 0)
        throw ValueError(fmt::format(
            "OMBREL_RENDER_CACHE_MB: a size must be a whole number of MiB, at least 0, got '{}'",
            text));
    // Widened before the shift: 2048 MiB is 2^31 bytes, one more than a 32-bit int holds.
    return static_cast<std::size_t>(mebibytes) << 20;
}

RenderCache::RenderCache(std::size_t budget_bytes) : budget_(budget_bytes) {}

std::optional<std::vector<http::SharedPiece>> RenderCache::find(
    const Key& key, const std::shared_ptr<const void>& source) {
    std::lock_guard lock(mutex_);
    auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    Lru::iterator it = found->second;
    if (!same_object(it->source, source)) {
        erase(it);  // made from outputs the node no longer holds
        return std::nullopt;
    }
    // Splicing moves the list node without invalidating iterators, so the index entry stays right.
    lru_.splice(lru_.begin(), lru_, it);
    ++hits_;
    return it->pieces;
}

void RenderCache::keep(const Key& key, const std::shared_ptr<const void>& source,
                       std::vector<http::SharedPiece> pieces) {
    std::size_t size = 0;
    for (const auto& piece : pieces) size += piece->size();
    std::lock_guard lock(mutex_);
    if (auto found = index_.find(key); found != index_.end()) erase(found->second);
    // The key's old entry is already gone, so an oversized text leaves nothing under it. This test
    // also ends the loop below in time: with the list empty, bytes_ is 0 and the text fits.
    if (size > budget_) return;
    while (bytes_ + size > budget_) erase(std::prev(lru_.end()));
    lru_.push_front(
        Entry{.key = key, .source = source, .pieces = std::move(pieces), .bytes = size});
    index_.emplace(key, lru_.begin());
    bytes_ += size;
}

void RenderCache::forget_node(const std::string& workflow_id, const std::string& node_id) {
    std::lock_guard lock(mutex_);
    // Keys sort by workflow, then node: the node's entries are one run of the index.
    auto it = index_.lower_bound(Key{workflow_id, node_id, ""});
    // The iterator steps on before erase removes the index entry it pointed to.
    while (it != index_.end() && it->first.workflow_id == workflow_id &&
           it->first.node_id == node_id)
        erase((it++)->second);
}

void RenderCache::forget_workflow(const std::string& workflow_id) {
    std::lock_guard lock(mutex_);
    auto it = index_.lower_bound(Key{workflow_id, "", ""});
    while (it != index_.end() && it->first.workflow_id == workflow_id) erase((it++)->second);
}

void RenderCache::clear() {
    std::lock_guard lock(mutex_);
    lru_.clear();
    index_.clear();
    bytes_ = 0;
}

std::size_t RenderCache::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t RenderCache::entries() const {
    std::lock_guard lock(mutex_);
    return lru_.size();
}

std::size_t RenderCache::hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
}

void RenderCache::erase(Lru::iterator it) {
    bytes_ -= it->bytes;
    // The key lives in the list entry, so the index must be cleared before the list frees it.
    index_.erase(it->key);
    lru_.erase(it);
}

RenderCache& render_cache() {
    static RenderCache cache(render_cache_budget(std::getenv("OMBREL_RENDER_CACHE_MB")));
    return cache;
}

}  // namespace ombrel::api
