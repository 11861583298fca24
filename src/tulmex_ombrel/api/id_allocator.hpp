#pragma once
// Ids of new workflows and nodes: a prefix and a whole number of milliseconds since the Unix
// epoch, as "workflow_1718000000000".
//
//   const std::string id = co_await workflow_ids().claim();
//
// The number is the clock's, unless this allocator already handed out that number or a later
// one (a burst of creations within one millisecond, or a clock that stepped back): then it is
// one more than the last number handed out. So the ids of one allocator never repeat and their
// numbers grow in the order of the calls. A burst runs the numbers a little ahead of the clock;
// once creations slow down, they meet the clock again.
//
// Instances of the service that share a database share the id spaces too: with an arbiter set,
// claim() asks it for the number, handing it the one this allocator would take, and the arbiter
// applies the same rule across instances (the next free number when that one is taken).
//
// next() may be called from any thread; set_arbiter() before the service serves; claim() on the
// loop the arbiter works on (the state loop).
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace ombrel::api {

class IdAllocator {
  public:
    using Clock = std::function<std::int64_t()>;
    // Given the number this allocator would take, the number to use: that one, or the next
    // free one after the last number the arbiter handed out anywhere.
    using Arbiter = std::function<boost::asio::awaitable<std::int64_t>(std::int64_t wanted)>;

    // `clock` gives whole milliseconds since the Unix epoch; by default the system clock's.
    explicit IdAllocator(std::string prefix, Clock clock = {});

    // An id unique within this process.
    std::string next();
    // An id unique wherever the arbiter decides (next() without one). Throws what the
    // arbiter throws.
    boost::asio::awaitable<std::string> claim();
    void set_arbiter(Arbiter arbiter) { arbiter_ = std::move(arbiter); }

  private:
    std::int64_t next_number();

    std::string prefix_;
    Clock clock_;
    Arbiter arbiter_;
    std::atomic<std::int64_t> last_{std::numeric_limits<std::int64_t>::min()};
};

// "workflow_": the one allocator of workflow ids.
IdAllocator& workflow_ids();
// "node_": one allocator for the nodes of every workflow, so node ids are unique across
// workflows too.
IdAllocator& node_ids();

}  // namespace ombrel::api
