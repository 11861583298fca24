#pragma once
// The pieces of one long text made on the compute pool, several at once, and taken in order:
//
//   OrderedBlocks blocks(compute_pool(), count, window, [rows](std::size_t i) { return text(i); });
//   for (auto pieces = co_await blocks.next(); !pieces.empty(); pieces = co_await blocks.next())
//       co_await writer.write_all(std::move(pieces));
//
// Semantics:
// - `make(i)` is called once for each i in [0, count), on pool threads, several at a time, so it
//   must be safe to call concurrently and must not touch state that others change meanwhile.
// - At most `window` pieces are under way or made and not yet taken: the memory of a text in
//   flight is bounded by the window, not by the text.
// - next() gives every piece that is made, in order, from the first not yet taken on: at least
//   one, an empty list once all have been taken. It suspends until the next piece is made; that
//   wait can be cancelled (an awaitable operator's cancellation, e.g. a client that left), and
//   then ends with boost::asio::error::operation_aborted.
// - A piece whose make() threw: its exception is rethrown by the next() that reaches it.
// - Destroying the object stops the pieces not started and drops those made; the ones under way
//   run to their end and are dropped then. The pool's tasks keep the shared state, so nothing
//   dangles and nothing is leaked.
// - One consumer: next() calls do not overlap.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/compute_pool.hpp"

namespace ombrel::async {

// A made piece; shared, never changed (the same type as the HTTP layer's shared pieces).
using Piece = std::shared_ptr<const std::string>;

class OrderedBlocks {
  public:
    using Make = std::function<std::string(std::size_t index)>;

    // Starts the first `window` pieces (at least one at a time).
    OrderedBlocks(ComputePool& pool, std::size_t count, std::size_t window, Make make);
    ~OrderedBlocks();
    OrderedBlocks(const OrderedBlocks&) = delete;
    OrderedBlocks& operator=(const OrderedBlocks&) = delete;

    boost::asio::awaitable<std::vector<Piece>> next();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace ombrel::async
