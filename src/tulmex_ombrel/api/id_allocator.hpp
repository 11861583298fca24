#pragma once
// Ids of new workflows and nodes: a prefix and a whole number of milliseconds since the Unix
// epoch, as "workflow_1718000000000".
//
//   const std::string id = workflow_ids().next();
//
// The number is the clock's, unless this allocator already handed out that number or a later
// one (a burst of creations within one millisecond, or a clock that stepped back): then it is
// one more than the last number handed out. So the ids of one allocator never repeat and their
// numbers grow in the order of the calls. A burst runs the numbers a little ahead of the clock;
// once creations slow down, they meet the clock again.
//
// next() may be called from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace ombrel::api {

class IdAllocator {
  public:
    using Clock = std::function<std::int64_t()>;

    // `clock` gives whole milliseconds since the Unix epoch; by default the system clock's.
    explicit IdAllocator(std::string prefix, Clock clock = {});

    std::string next();

  private:
    std::string prefix_;
    Clock clock_;
    std::atomic<std::int64_t> last_{std::numeric_limits<std::int64_t>::min()};
};

// "workflow_": the one allocator of workflow ids.
IdAllocator& workflow_ids();
// "node_": one allocator for the nodes of every workflow, so node ids are unique across
// workflows too.
IdAllocator& node_ids();

}  // namespace ombrel::api
