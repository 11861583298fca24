// Cost of publishing one event to the 1 000 subscribers of one workflow, beside the baseline of
// a single subscriber, both measured in this run. Each round publishes a batch that fits the
// queues, timed, then empties the queues untimed, so every put is a real delivery.
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/async/bounded_queue.hpp"
#include "tulmex_ombrel/events/event_manager.hpp"

namespace {

using boost::asio::awaitable;
using ombrel::events::EventManager;
using ombrel::events::EventQueuePtr;

constexpr int kRounds = 41;
constexpr int kBatch = 50;  // below the queue size of 100

// Median nanoseconds per published event.
awaitable<double> measure(std::size_t subscribers) {
    EventManager manager;
    std::vector<EventQueuePtr> queues;
    for (std::size_t i = 0; i < subscribers; ++i)
        queues.push_back(co_await manager.subscribe("workflow_1"));

    std::vector<double> per_event;
    for (int round = 0; round < kRounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i)
            co_await manager.publish_node_status_change("workflow_1", "node_1", "completed",
                                                        std::nullopt, 0.125);
        auto elapsed = std::chrono::steady_clock::now() - start;
        per_event.push_back(std::chrono::duration<double, std::nano>(elapsed).count() / kBatch);
        for (auto& q : queues)
            while (q->try_receive()) {
            }
    }
    std::nth_element(per_event.begin(), per_event.begin() + kRounds / 2, per_event.end());
    co_return per_event[kRounds / 2];
}

}  // namespace

int main() {
    boost::asio::io_context io;
    auto result = boost::asio::co_spawn(
        io,
        []() -> awaitable<std::pair<double, double>> {
            co_await measure(1000);  // warm-up
            double one = co_await measure(1);
            double many = co_await measure(1000);
            co_return std::pair{one, many};
        },
        boost::asio::use_future);
    io.run();
    auto [one, many] = result.get();
    std::printf("publish one event, median of %d rounds of %d events\n", kRounds, kBatch);
    std::printf("  1 subscriber (baseline): %10.1f ns/event\n", one);
    std::printf("  1000 subscribers:        %10.1f ns/event  (%.1f ns per subscriber)\n", many,
                many / 1000.0);
    std::printf("  ratio 1000 / 1:          %10.1f\n", many / one);
    return 0;
}
