#pragma once
// Live status events of workflow runs: the event record, its Server-Sent-Events text, and the
// publish/subscribe hub between the runs that publish and the streams that subscribe.
//
// Every subscription owns a queue with room for 100 events. Publishing puts into each queue
// without waiting and drops the event for a queue that is full, so a slow subscriber never
// holds up a run. The SSE text of an event is made once, however many subscribers it reaches.
// All operations run on the one state loop; a queue may belong to a consumer on another loop.
// With a relay (event_relay.hpp), events published here also reach the other instances, and
// theirs are delivered here.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/async/async_mutex.hpp"
#include "platform/support/enum_names.hpp"

namespace ombrel::async {
template <class T>
class BoundedQueue;
}

namespace ombrel::events {

enum class EventType { NODE_STATUS_CHANGED, WORKFLOW_STARTED, WORKFLOW_COMPLETED, WORKFLOW_FAILED };

inline constexpr auto event_type_names = support::enum_names<EventType>({
    {EventType::NODE_STATUS_CHANGED, "node_status_changed"},
    {EventType::WORKFLOW_STARTED, "workflow_started"},
    {EventType::WORKFLOW_COMPLETED, "workflow_completed"},
    {EventType::WORKFLOW_FAILED, "workflow_failed"},
});
inline std::string_view to_string(EventType type) {
    return event_type_names.name(type);
}

struct WorkflowEvent {
    EventType event_type = EventType::WORKFLOW_STARTED;
    std::string workflow_id;
    std::string timestamp;     // local time, YYYY-MM-DDTHH:MM:SS[.ffffff]
    boost::json::object data;  // members in the order of the event type
};

// An event of `type` stamped with the current time.
WorkflowEvent make_event(EventType type, std::string workflow_id, boost::json::object data = {});

// The three lines "event: <type>", "data: <JSON>" and an empty one, each ending in a line
// feed. The JSON is ASCII with a blank after each separator, so the data line never breaks.
std::string to_sse_message(const WorkflowEvent& event);

// The JSON text of the SSE data line: ASCII, members in order. event_from_json reads it back
// as the same event (ValueError for any other text).
std::string to_json_text(const WorkflowEvent& event);
WorkflowEvent event_from_json(std::string_view text);

class EventRelay;

// What subscribers receive: the event with its SSE text, made once at publication and shared by
// every queue it is put into, never changed after.
struct PublishedEvent : WorkflowEvent {
    std::string sse_message;  // to_sse_message of the event
};
using EventPtr = std::shared_ptr<const PublishedEvent>;
using EventQueue = async::BoundedQueue<EventPtr>;  // see platform/async/bounded_queue.hpp
using EventQueuePtr = std::shared_ptr<EventQueue>;

inline constexpr std::size_t SUBSCRIPTION_QUEUE_SIZE = 100;

class EventManager {
  public:
    EventManager();
    ~EventManager();
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    // A new queue subscribed to the workflow's events, bound to the caller's executor. The
    // workflow need not exist.
    boost::asio::awaitable<EventQueuePtr> subscribe(std::string workflow_id);
    // The same for a consumer on another loop (a stream on a connection's I/O thread): its queue
    // is bound to `consumer`, and publishing posts each event there, where the queue's bound and
    // loss rule apply as they arrive, in order. Called on the manager's loop like the rest.
    boost::asio::awaitable<EventQueuePtr> subscribe(std::string workflow_id,
                                                    boost::asio::any_io_executor consumer);

    // Removes the queue; the workflow's entry goes with its last queue. Removing a queue that
    // is not subscribed does nothing. A stream that ends through cancellation must call this
    // after resetting its cancellation state (or from a fresh task), since co_await in a
    // cancelled coroutine throws.
    boost::asio::awaitable<void> unsubscribe(std::string workflow_id, EventQueuePtr queue);

    // Hands every event published from now on to `relay` as well; set before the first use.
    void set_relay(std::shared_ptr<EventRelay> relay);
    // Lets go of the relay, stopping it if it was started (on the manager's loop, when the
    // server stops): from now on events stay on this instance.
    void stop_relay();

    // Puts the event into every queue of its workflow, without waiting; a full queue loses it.
    // The queues share one copy of the event and of its SSE text. The relay, if any, gets it
    // first.
    boost::asio::awaitable<void> publish(WorkflowEvent event);
    // The same for an event that came from another instance: local queues only, never the
    // relay, so it does not travel back.
    boost::asio::awaitable<void> deliver(WorkflowEvent event);

    boost::asio::awaitable<void> publish_node_status_change(
        std::string workflow_id, std::string node_id, std::string status,
        std::optional<std::string> error_message = std::nullopt,
        std::optional<double> execution_time = std::nullopt);
    boost::asio::awaitable<void> publish_workflow_started(std::string workflow_id);
    boost::asio::awaitable<void> publish_workflow_completed(std::string workflow_id,
                                                            double total_execution_time);
    boost::asio::awaitable<void> publish_workflow_failed(std::string workflow_id,
                                                         std::string error_message);

    // Read without the lock; safe because it does not suspend.
    std::size_t get_subscriber_count(std::string_view workflow_id) const;
    // How many workflows have at least one subscription.
    std::size_t workflow_count() const { return subscriptions_.size(); }

  private:
    // The queues of one workflow whose consumers run on one loop. Delivery hands an event to the
    // loop once, with the list of its queues, instead of once per queue: a thousand streams on
    // eight I/O threads cost eight hand-overs per event. The list is made when an event finds
    // it missing and kept until the next subscription change, so steady publishing copies none.
    struct LoopQueues {
        boost::asio::any_io_executor consumer;
        std::unordered_set<EventQueuePtr> queues;
        std::shared_ptr<const std::vector<EventQueuePtr>> listed;  // null after a change
    };
    struct Subscriptions {
        std::vector<LoopQueues> loops;
        std::size_t count = 0;
    };

    void start_relay(const boost::asio::any_io_executor& executor);

    std::shared_ptr<EventRelay> relay_;
    bool relay_started_ = false;
    async::AsyncMutex lock_;
    std::unordered_map<std::string, Subscriptions> subscriptions_;
};

// The process-wide manager, made on first use and kept until the process ends.
EventManager& get_event_manager();

}  // namespace ombrel::events
