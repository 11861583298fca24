// The event manager's subscriptions and publications, and the SSE text of an event.
#include "tulmex_ombrel/events/event_manager.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <vector>

#include "platform/async/bounded_queue.hpp"
#include "platform/json/writer.hpp"
#include "platform/support/clock.hpp"
#include "platform/support/error.hpp"
#include "tulmex_ombrel/events/event_relay.hpp"

namespace ombrel::events {

// The time is taken here and travels as text, so an event that reaches another instance through
// the relay keeps the time of its making.
WorkflowEvent make_event(EventType type, std::string workflow_id, boost::json::object data) {
    return WorkflowEvent{type, std::move(workflow_id), iso_text(now()), std::move(data)};
}

std::string to_json_text(const WorkflowEvent& event) {
    auto type = to_string(event.event_type);
    std::string out;
    // Only a starting capacity: the data is not counted, so a large one still makes the string
    // grow.
    out.reserve(80 + event.workflow_id.size() + type.size());
    json::Writer(out, json::Style::sse)
        .begin_object()
        .key("event_type")
        .string(type)
        .key("workflow_id")
        .string(event.workflow_id)
        .key("timestamp")
        .string(event.timestamp)
        .key("data")
        .value(event.data)
        .end_object();
    return out;
}

WorkflowEvent event_from_json(std::string_view text) {
    boost::system::error_code ec;
    boost::json::value parsed = boost::json::parse(text, ec);
    // A parse error or a value that is not an object leaves this null. Then member() finds nothing
    // for any key, and malformed text, a wrong top-level type and a missing member all end in the
    // one ValueError below.
    const auto* object = ec ? nullptr : parsed.if_object();
    const auto member = [&](const char* key) -> const boost::json::value* {
        return object ? object->if_contains(key) : nullptr;
    };
    const auto* type = member("event_type");
    const auto* workflow_id = member("workflow_id");
    const auto* timestamp = member("timestamp");
    const auto* data = member("data");
    std::optional<EventType> event_type;
    // A name outside event_type_names leaves event_type empty and is refused like a missing one.
    if (type && type->is_string()) event_type = event_type_names.parse(type->get_string());
    if (!event_type || !workflow_id || !workflow_id->is_string() || !timestamp ||
        !timestamp->is_string() || !data || !data->is_object())
        throw ValueError("Not the JSON text of a workflow event");
    // The timestamp is taken over as text without a check of its form, and further members of the
    // object are ignored.
    return WorkflowEvent{*event_type, std::string(workflow_id->get_string()),
                         std::string(timestamp->get_string()), data->get_object()};
}

std::string to_sse_message(const WorkflowEvent& event) {
    auto type = to_string(event.event_type);
    std::string out;
    // The type is counted twice because it appears in the event line and again inside the JSON.
    out.reserve(100 + event.workflow_id.size() + 2 * type.size());
    out.append("event: ").append(type).append("\ndata: ");
    out.append(to_json_text(event));
    // The first line feed ends the data line; the second makes the empty line that tells an SSE
    // client the event is complete.
    out.append("\n\n");
    return out;
}

EventManager::EventManager() = default;
EventManager::~EventManager() = default;

// The relay is only stored here. Its start waits for the first subscribe or publish, which knows
// the executor of the manager's loop.
void EventManager::set_relay(std::shared_ptr<EventRelay> relay) {
    relay_ = std::move(relay);
    relay_started_ = false;
}

void EventManager::stop_relay() {
    // The member is emptied before stop() is called, so a later publish finds no relay to send to,
    // while the local pointer keeps the object alive through the call. A relay that was never
    // started is not stopped.
    auto relay = std::move(relay_);
    relay_ = nullptr;
    if (relay && relay_started_) relay->stop();
    relay_started_ = false;
}

void EventManager::start_relay(const boost::asio::any_io_executor& executor) {
    // Every subscribe and publish comes through here, so all calls after the first must do
    // nothing.
    if (!relay_ || relay_started_) return;
    relay_started_ = true;
    relay_->start(executor);
}

boost::asio::awaitable<EventQueuePtr> EventManager::subscribe(std::string workflow_id) {
    const boost::asio::any_io_executor here = co_await boost::asio::this_coro::executor;
    co_return co_await subscribe(std::move(workflow_id), here);
}

boost::asio::awaitable<EventQueuePtr> EventManager::subscribe(
    std::string workflow_id, boost::asio::any_io_executor consumer) {
    const boost::asio::any_io_executor manager_loop = co_await boost::asio::this_coro::executor;
    // An instance that only subscribes needs the relay too, since it brings in the events
    // published elsewhere.
    start_relay(manager_loop);
    auto queue = std::make_shared<EventQueue>(consumer, SUBSCRIPTION_QUEUE_SIZE);
    auto guard = co_await lock_.scoped_lock();
    Subscriptions& entry = subscriptions_[std::move(workflow_id)];
    // Queues are grouped by executor, so a second subscription from the same loop joins the
    // existing entry instead of adding another hand-over to each delivery.
    auto loop = std::find_if(entry.loops.begin(), entry.loops.end(),
                             [&](const LoopQueues& l) { return l.consumer == consumer; });
    if (loop == entry.loops.end())
        loop = entry.loops.insert(entry.loops.end(), LoopQueues{std::move(consumer), {}, {}});
    loop->queues.insert(queue);
    // The next delivery builds a new list that includes this queue. A delivery already under way
    // holds the old list and does not reach it.
    loop->listed.reset();
    ++entry.count;
    co_return queue;
}

boost::asio::awaitable<void> EventManager::unsubscribe(std::string workflow_id,
                                                       EventQueuePtr queue) {
    auto guard = co_await lock_.scoped_lock();
    auto it = subscriptions_.find(workflow_id);
    if (it == subscriptions_.end() || !queue) co_return;
    Subscriptions& entry = it->second;
    auto loop = std::find_if(entry.loops.begin(), entry.loops.end(), [&](const LoopQueues& l) {
        return l.consumer == queue->get_executor();
    });
    // The count falls only if the queue was really removed, so a second unsubscribe of the same
    // queue leaves it right.
    if (loop == entry.loops.end() || loop->queues.erase(queue) == 0) co_return;
    loop->listed.reset();
    --entry.count;
    // Empty entries go at both levels: a loop without queues would still be posted to, and
    // workflow_count() counts the entries of the map. The iterators are not used after these
    // erasures.
    if (loop->queues.empty()) entry.loops.erase(loop);
    if (entry.loops.empty()) subscriptions_.erase(it);
}

boost::asio::awaitable<void> EventManager::publish(WorkflowEvent event) {
    if (relay_) {
        // Handed over before anything suspends, so the relay sees the publication order.
        const boost::asio::any_io_executor manager_loop = co_await boost::asio::this_coro::executor;
        start_relay(manager_loop);
        // The relay sees the event by reference, before it is moved into deliver below, so it has
        // to take what it needs during this call.
        relay_->send(event);
    }
    co_await deliver(std::move(event));
}

namespace {

void put_into(const std::vector<EventQueuePtr>& queues, const EventPtr& event) {
    for (const auto& queue : queues) queue->try_put(event);
}

}  // namespace

boost::asio::awaitable<void> EventManager::deliver(WorkflowEvent event) {
    struct Target {
        boost::asio::any_io_executor consumer;
        std::shared_ptr<const std::vector<EventQueuePtr>> queues;
    };
    std::vector<Target> targets;
    {
        // Only the look-up happens under the lock; delivery never waits for anyone.
        auto guard = co_await lock_.scoped_lock();
        auto it = subscriptions_.find(event.workflow_id);
        // Without subscribers the delivery ends here, before any SSE text is made.
        if (it == subscriptions_.end()) co_return;
        for (LoopQueues& loop : it->second.loops) {
            if (!loop.listed)
                loop.listed = std::make_shared<const std::vector<EventQueuePtr>>(
                    loop.queues.begin(), loop.queues.end());
            // The target shares ownership of the list, so a subscription change after the lock is
            // released cannot alter what is iterated below. A queue unsubscribed in the meantime
            // may therefore still receive this event.
            targets.push_back({loop.consumer, loop.listed});
        }
    }
    // The object is mutable just long enough to get its SSE text, which is made from the event it
    // already holds; from then on it is shared as const.
    auto published = std::make_shared<PublishedEvent>(PublishedEvent{std::move(event), {}});
    published->sse_message = to_sse_message(*published);
    const EventPtr shared = std::move(published);
    const boost::asio::any_io_executor here = co_await boost::asio::this_coro::executor;
    for (Target& target : targets) {
        // For a consumer on this very loop the event is in the queues when deliver ends; for the
        // others it is only posted by then.
        if (target.consumer == here) {
            put_into(*target.queues, shared);
            continue;
        }
        // A queue is touched on its consumer's loop only. There the queues share a reference
        // of that loop's own, so their copies and releases do not contend with other threads
        // over one count; it keeps the event alive.
        boost::asio::post(target.consumer, [queues = std::move(target.queues), shared] {
            const auto own = std::make_shared<const EventPtr>(shared);
            // The aliasing constructor yields a pointer to the event that counts on the control
            // block of own. A hundred queues here add a hundred references to own, and own itself
            // holds just one on the event.
            put_into(*queues, EventPtr(own, own->get()));
        });
    }
}

boost::asio::awaitable<void> EventManager::publish_node_status_change(
    std::string workflow_id, std::string node_id, std::string status,
    std::optional<std::string> error_message, std::optional<double> execution_time) {
    boost::json::object data;
    data["node_id"] = node_id;
    data["status"] = status;
    // An absent value is written as JSON null instead of being left out, so a status change has
    // the same four members in the same order every time.
    data["error_message"] = error_message ? boost::json::value(*error_message) : nullptr;
    data["execution_time"] = execution_time ? boost::json::value(*execution_time) : nullptr;
    co_await publish(
        make_event(EventType::NODE_STATUS_CHANGED, std::move(workflow_id), std::move(data)));
}

boost::asio::awaitable<void> EventManager::publish_workflow_started(std::string workflow_id) {
    // The data stays an empty object, which is still written out, because event_from_json refuses
    // an event without one.
    co_await publish(make_event(EventType::WORKFLOW_STARTED, std::move(workflow_id)));
}

boost::asio::awaitable<void> EventManager::publish_workflow_completed(std::string workflow_id,
                                                                      double total_execution_time) {
    boost::json::object data;
    data["total_execution_time"] = total_execution_time;
    co_await publish(
        make_event(EventType::WORKFLOW_COMPLETED, std::move(workflow_id), std::move(data)));
}

boost::asio::awaitable<void> EventManager::publish_workflow_failed(std::string workflow_id,
                                                                   std::string error_message) {
    boost::json::object data;
    data["error_message"] = error_message;
    co_await publish(
        make_event(EventType::WORKFLOW_FAILED, std::move(workflow_id), std::move(data)));
}

std::size_t EventManager::get_subscriber_count(std::string_view workflow_id) const {
    // The map is keyed by std::string and has no look-up by view, hence the copy. An unknown
    // workflow counts as zero and gets no entry.
    auto it = subscriptions_.find(std::string(workflow_id));
    return it == subscriptions_.end() ? 0 : it->second.count;
}

EventManager& get_event_manager() {
    // Never destroyed: queues still subscribed at exit belong to a loop that is already gone.
    static EventManager* manager = new EventManager;
    return *manager;
}

}  // namespace ombrel::events
