#pragma once
// The seam through which events cross to other instances of the service.
//
//   auto relay = std::make_shared<SomeRelay>(...);
//   manager.set_relay(relay);   // before the manager is first used
//   ...
//   manager.stop_relay();       // the server stops: the relay's tasks end
//
// Semantics:
// - The manager calls start() once, with its loop's executor, before it hands the relay its
//   first event or makes its first subscription; from then on the relay may run tasks there.
// - send() gets every event published on this instance, in publication order, on that loop. It
//   must not wait: it queues the event for its own tasks to carry away.
// - An event that came from another instance reaches local subscribers through
//   EventManager::deliver, which never hands it to the relay again.
// - stop() is called at most once, on that loop, after start() (EventManager::stop_relay):
//   the relay may still carry away what it was handed, but its tasks must end by themselves
//   soon after, since the loop runs until they have. send() is not called after it.
#include <boost/asio/any_io_executor.hpp>

namespace ombrel::events {

struct WorkflowEvent;

class EventRelay {
  public:
    virtual ~EventRelay() = default;
    virtual void start(boost::asio::any_io_executor executor) = 0;
    virtual void send(const WorkflowEvent& event) = 0;
    virtual void stop() = 0;
};

}  // namespace ombrel::events
