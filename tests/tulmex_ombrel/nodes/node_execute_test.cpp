// Runs of a node: the cache, failures and status events.
#include "tulmex_ombrel/nodes/node_base.hpp"

#include <gtest/gtest.h>

#include "node_test_support.hpp"
#include "platform/async/bounded_queue.hpp"
#include "platform/support/error.hpp"
#include "tulmex_ombrel/events/event_manager.hpp"

using namespace ombrel;
using namespace ombrel::nodes;
using namespace ombrel::nodes::testing;
namespace bj = boost::json;

TEST(Execute, SecondRunWithEqualInputsIsCached) {
    auto node = example();
    const InputValues in{{"dataset", pool("pool", {{1.0, 0.5}})}};
    OutputsPtr first = run(node->execute(in));
    EXPECT_EQ(node->status, NodeStatus::COMPLETED);
    EXPECT_EQ(node->outputs, first);
    // The result is stored under the key that get_cache_key computes for the same inputs, so
    // callers can find it from outside.
    EXPECT_EQ(*node->cache.find(node->get_cache_key(in)), first);

    // This is a newly built data set with equal content, so the hit rests on the content and not
    // on the object. The count of 1 below shows that the step did not run again.
    OutputsPtr second = run(node->execute({{"dataset", pool("pool", {{1.0, 0.5}})}}));
    EXPECT_EQ(node->status, NodeStatus::CACHED);
    EXPECT_EQ(second, first);
    EXPECT_EQ(node->calls, 1);
    ASSERT_TRUE(node->execution_time.has_value());
    EXPECT_GE(*node->execution_time, 0.0);
}

TEST(Execute, CachingOffRunsEveryTimeAndKeepsTheCache) {
    auto node = example();
    const InputValues in{{"dataset", Value(1)}};
    run(node->execute(in));
    // Switching the flag off bypasses the lookup, so equal inputs run the step twice more and the
    // count reaches 3. The entry from the first run stays, and once the flag is back on it answers
    // without a fourth call.
    node->config.set("cache_enabled", false);
    run(node->execute(in));
    run(node->execute(in));
    EXPECT_EQ(node->calls, 3);
    EXPECT_EQ(node->status, NodeStatus::COMPLETED);
    EXPECT_EQ(node->cache.size(), 1u);
    EXPECT_EQ(node->get_status_info().at("cache_size"), 1);
    // The entry exists, but while caching is off it is not handed out.
    EXPECT_EQ(node->get_cached_output(node->get_cache_key(in)), nullptr);

    node->config.set("cache_enabled", true);
    run(node->execute(in));
    EXPECT_EQ(node->status, NodeStatus::CACHED);
    EXPECT_EQ(node->calls, 3);
}

TEST(Execute, FailureKeepsEarlierOutputsAndReachesTheCaller) {
    auto node = example();
    OutputsPtr good = run(node->execute({{"dataset", Value(1)}}));
    node->fail_with = "step broke";
    try {
        run(node->execute({{"dataset", Value(2)}}));
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "step broke");
    }
    EXPECT_EQ(node->status, NodeStatus::FAILED);
    EXPECT_EQ(node->error_message, "step broke");
    // A failed run does not clear the last good outputs, so "has_outputs" can be true next to the
    // status "failed"; readers must look at both.
    EXPECT_EQ(node->outputs, good);
    const bj::object info = node->get_status_info();
    EXPECT_EQ(info.at("has_outputs"), true);
    EXPECT_EQ(info.at("status"), "failed");

    node->fail_with.reset();
    run(node->execute({{"dataset", Value(3)}}));
    EXPECT_FALSE(node->error_message.has_value());
}

TEST(Execute, PublishesStatusOnlyWithAWorkflowId) {
    namespace asio = boost::asio;
    // Turns each queued event into a short line that can be compared. The execution time varies
    // between runs, so only its presence is kept: a failure becomes "failed msg time".
    auto drain = [](events::EventQueue& q) {
        std::vector<std::string> out;
        while (auto e = q.try_receive()) {
            const bj::object& d = (*e)->data;
            std::string line(d.at("status").as_string());
            line += d.at("error_message").is_null() ? " -" : " msg";
            line += d.at("execution_time").is_null() ? " -" : " time";
            out.push_back(line);
        }
        return out;
    };
    // Inputs are made outside the coroutine: GCC 12 mis-compiles braced maps in co_await.
    const InputValues one{{"dataset", Value(1)}}, two{{"dataset", Value(2)}},
        three{{"dataset", Value(3)}};
    // The coroutine uses this lambda's captures by reference, so the lambda must outlive it; run()
    // finishes the coroutine before returning.
    auto scenario = [&]() -> asio::awaitable<std::vector<std::string>> {
        auto& manager = events::get_event_manager();
        auto queue = co_await manager.subscribe("wf_1");
        auto node = example();
        co_await node->execute(one);
        EXPECT_EQ(queue->size(), 0u);  // no workflow id yet

        node->workflow_id = "wf_1";
        // These inputs were cached by the run without a workflow id, so this is a hit. It
        // publishes a single "cached" event with no "running" before it, whereas the new inputs on
        // the next line publish both "running" and "completed".
        co_await node->execute(one);
        co_await node->execute(two);
        node->fail_with = "boom";
        try {
            // Inputs not seen before are needed here, since a cache hit would skip the step and
            // with it the failure.
            co_await node->execute(three);
        } catch (const ValueError&) {
        }
        auto lines = drain(*queue);
        co_await manager.unsubscribe("wf_1", queue);
        co_return lines;
    };
    EXPECT_EQ(run(scenario()),
              (std::vector<std::string>{"running - -", "cached - time", "running - -",
                                        "completed - time", "running - -", "failed msg time"}));
}
