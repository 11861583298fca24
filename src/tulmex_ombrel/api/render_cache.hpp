#pragma once
// The rendered JSON text of node outputs, kept so that asking again for an unchanged output is a
// send, not a render:
//
//   RenderCache::Key key{workflow_id, node_id, "output"};
//   if (auto pieces = cache.find(key, node->outputs)) ...send them...
//   else ...render, then cache.keep(key, node->outputs, pieces)...
//
// An entry is the text of one output key's data, as the pieces it was sent in. It is tied to the
// node's outputs map it was made from (held weakly): a run that gives the node new outputs
// makes the entry miss. The routes also drop a node's entries when it runs again, its
// configuration or cache changes or it is removed, and a workflow's when it is deleted or run,
// so that texts nobody can ask for again free their memory at once.
//
// The texts together stay within a budget of bytes; the least recently used go first, and a
// text larger than the whole budget is not kept. Budget 0 keeps nothing. Thread-safe: texts are
// kept by whichever thread finishes a render.
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/http/response.hpp"

namespace ombrel::api {

class RenderCache {
  public:
    struct Key {
        std::string workflow_id;
        std::string node_id;
        std::string output_key;
        auto operator<=>(const Key&) const = default;
    };

    explicit RenderCache(std::size_t budget_bytes);

    // The kept text of `key` when it was made from `source` (the same, still living object).
    std::optional<std::vector<http::SharedPiece>> find(const Key& key,
                                                       const std::shared_ptr<const void>& source);
    // Keeps the text made from `source` under `key`, in place of what was kept there.
    void keep(const Key& key, const std::shared_ptr<const void>& source,
              std::vector<http::SharedPiece> pieces);

    void forget_node(const std::string& workflow_id, const std::string& node_id);
    void forget_workflow(const std::string& workflow_id);
    void clear();

    std::size_t budget() const { return budget_; }
    std::size_t bytes() const;
    std::size_t entries() const;
    // Texts sent from the cache so far.
    std::size_t hits() const;

  private:
    struct Entry {
        Key key;
        std::weak_ptr<const void> source;
        std::vector<http::SharedPiece> pieces;
        std::size_t bytes = 0;
    };
    using Lru = std::list<Entry>;  // most recently used first

    void erase(Lru::iterator it);  // with mutex_ held

    const std::size_t budget_;
    mutable std::mutex mutex_;
    Lru lru_;
    std::map<Key, Lru::iterator> index_;
    std::size_t bytes_ = 0;
    std::size_t hits_ = 0;
};

inline constexpr std::size_t DEFAULT_RENDER_CACHE_MB = 256;

// The budget in bytes that a value of OMBREL_RENDER_CACHE_MB gives: a whole number of MiB, 0
// keeping nothing; null (unset) gives the default. ValueError for anything else.
std::size_t render_cache_budget(const char* mebibytes);

// The process-wide cache, made on first use with the budget of OMBREL_RENDER_CACHE_MB; while
// that is refused, every use throws its ValueError.
RenderCache& render_cache();

}  // namespace ombrel::api
