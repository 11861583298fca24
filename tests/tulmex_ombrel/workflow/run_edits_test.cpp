// Edits and second runs while a run is suspended: the run must neither hang nor crash.
// A task's waits are fixed when the run starts; what is added later is gathered, not awaited.
#include "tulmex_ombrel/workflow/graph.hpp"

#include <gtest/gtest.h>

#include "run_fixture.hpp"

namespace ombrel::workflow {
namespace {

using testing::edge;
using testing::list_node;
using testing::pass_node;
using testing::source_node;
using testing::TestNode;
using Lines = std::vector<std::string>;
namespace asio = boost::asio;
using namespace std::chrono_literals;

class WhileSuspended : public testing::RunFixture {};

TEST_F(WhileSuspended, TasksOfAFailedRunKeepTheGraphAliveUntilTheyEnd) {
    add(source_node("slow", {.delay = 20ms}));
    add(pass_node("after_slow"));
    add(source_node("bad", {.fail_with = "bad"}));
    connect("slow", "after_slow");
    std::weak_ptr<WorkflowGraph> weak = graph;
    std::string error;
    bool alive_after_run = false;
    auto task = [](std::shared_ptr<WorkflowGraph> g, std::string& error,
                   bool& alive) -> asio::awaitable<void> {
        std::weak_ptr<WorkflowGraph> w = g;
        try {
            co_await g->execute(true);
        } catch (const std::exception& e) {
            error = e.what();
        }
        g.reset();
        alive = !w.expired();
    };
    asio::co_spawn(io, task(std::move(graph), error, alive_after_run), asio::detached);
    io.run();
    io.restart();
    EXPECT_EQ(error, "bad");
    EXPECT_TRUE(alive_after_run);
    EXPECT_TRUE(weak.expired());
}

TEST_F(WhileSuspended, EdgeAddedWhileSuspendedIsGatheredWithoutWaiting) {
    add(source_node("slow", {.delay = 30ms}));
    auto collect = add(list_node("collect"));
    connect("slow", "collect", "items");

    // While "slow" sleeps: a new node and an edge from it into the waiting node.
    auto edit = [](std::shared_ptr<WorkflowGraph> g) -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor, 5ms);
        co_await t.async_wait(asio::use_awaitable);
        g->add_node(source_node("late"));
        g->add_connection(edge("late", "collect", "items"));
    };
    asio::co_spawn(io, edit(graph), asio::detached);
    ASSERT_EQ(run(true), "");
    EXPECT_EQ(collect->received.at("items"),
              nodes::Value(nodes::ValueList{nodes::Value("slow"), nodes::Value("late")}));
    EXPECT_EQ(status_of("late"), "completed");
}

TEST_F(WhileSuspended, SourceStillRunningIsGatheredByRunningItAgain) {
    // While a and b sleep, an edge b -> c is added. c's task waits for a only (its waits were
    // fixed when the run began); it then finds b not ready and runs it itself.
    add(source_node("a", {.delay = 10ms}));
    auto b = add(source_node("b", {.delay = 30ms}));
    auto c = add(list_node("c"));
    connect("a", "c", "items");
    auto edit = [](std::shared_ptr<WorkflowGraph> g) -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor, 3ms);
        co_await t.async_wait(asio::use_awaitable);
        g->add_connection(edge("b", "c", "items"));
    };
    asio::co_spawn(io, edit(graph), asio::detached);
    ASSERT_EQ(run(true), "");
    EXPECT_EQ(c->received.at("items"),
              nodes::Value(nodes::ValueList{nodes::Value("a"), nodes::Value("b")}));
    EXPECT_EQ(b->calls, 2);
}

TEST_F(WhileSuspended, CycleClosedWhileSuspendedFailsInsteadOfHanging) {
    add(source_node("a", {.delay = 10ms}));
    add(testing::typed_node("b", {{"items", nodes::list_of(nodes::str_type())}},
                            {{"output", nodes::str_type()}}));
    add(pass_node("c"));
    connect("a", "b", "items");
    connect("b", "c");
    // c's task waits for b's; b's, once a is done, gathers c, which leads back to b.
    auto edit = [](std::shared_ptr<WorkflowGraph> g) -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor, 3ms);
        co_await t.async_wait(asio::use_awaitable);
        g->add_connection(edge("c", "b", "items"));
    };
    asio::co_spawn(io, edit(graph), asio::detached);
    EXPECT_EQ(run(true), "Cycle detected while gathering inputs for node 'b'");
    EXPECT_EQ(status_of("c"), "pending");
}

TEST_F(WhileSuspended, NodeRemovedWhileSuspendedFailsTheRunCleanly) {
    add(source_node("slow", {.delay = 20ms}));
    add(pass_node("next"));
    connect("slow", "next");
    auto edit = [](std::shared_ptr<WorkflowGraph> g) -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor, 5ms);
        co_await t.async_wait(asio::use_awaitable);
        g->remove_node("slow");
        g->remove_node("next");
    };
    asio::co_spawn(io, edit(graph), asio::detached);
    EXPECT_EQ(run(true), "Node 'next' not found");
    EXPECT_TRUE(graph->nodes.empty());
}

TEST_F(WhileSuspended, SecondRunWhileTheFirstIsSuspended) {
    add(source_node("slow", {.delay = 20ms, .cache_enabled = false}));
    add(pass_node("next", {.cache_enabled = false}));
    connect("slow", "next");
    std::vector<std::string> outcomes;
    auto one_run = [](std::shared_ptr<WorkflowGraph> g, bool parallel,
                      std::vector<std::string>& out) -> asio::awaitable<void> {
        try {
            auto s = co_await g->execute(parallel);
            out.push_back(std::string(s.at("status").as_string()));
        } catch (const std::exception& e) {
            out.push_back(e.what());
        }
    };
    asio::co_spawn(io, one_run(graph, true, outcomes), asio::detached);
    asio::co_spawn(io, one_run(graph, false, outcomes), asio::detached);
    io.run();
    io.restart();
    EXPECT_EQ(outcomes, (Lines{"completed", "completed"}));
    EXPECT_EQ(status_of("next"), "completed");
}

}  // namespace
}  // namespace ombrel::workflow
