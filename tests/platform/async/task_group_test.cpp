/*
 * Checks how a TaskGroup orders, overlaps and fails its tasks by having them write to a shared
 * Journal and comparing line positions afterwards. Tasks are made by step(), which waits for its
 * source handles, gives up the loop a set number of times and records its start and end. Work is
 * measured in turns of a single-threaded loop instead of time, so the order does not depend on the
 * machine's speed and the journal needs no lock.
 */
#include "platform/async/task_group.hpp"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "loop.hpp"

using boost::asio::awaitable;
using ombrel::async::TaskGroup;
using ombrel::async::TaskHandle;
using ombrel::async::testing::run_loop;
using ombrel::async::testing::yield_loop;

namespace {

struct Journal {
    std::vector<std::string> lines;
    void add(std::string s) { lines.push_back(std::move(s)); }
    // Gives the position of the first match, or lines.size() when the line is absent. Comparing
    // with lines.size() therefore tests whether something was recorded at all.
    std::size_t at(const std::string& s) const {
        return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), s) - lines.begin());
    }
};

// A node-like task: waits for its sources, suspends a few times as its work, then records.
awaitable<void> step(Journal& j, std::string name, std::vector<TaskHandle> sources, int work,
                     bool fail = false) {
    // A failed source rethrows here, so the step ends before writing its start line and passes on
    // the source's error as its own. Name and sources are taken by value because the body runs
    // later, when the arguments of the call are gone.
    for (const auto& s : sources) co_await s.wait();
    j.add("start " + name);
    co_await yield_loop(work);
    if (fail) throw std::runtime_error(name + " failed");
    j.add("end " + name);
}

}  // namespace

TEST(TaskGroup, TasksWaitForTheirSourcesAndRunOverlapping) {
    boost::asio::io_context io;
    Journal j;
    run_loop(io, [&]() -> awaitable<void> {
        TaskGroup g(co_await boost::asio::this_coro::executor);
        auto a = g.add(step(j, "a", {}, 2));
        auto b = g.add(step(j, "b", {a}, 5));
        // Naming the same source twice must be harmless.
        auto c = g.add(step(j, "c", {a, a}, 1));
        g.add(step(j, "d", {b, c}, 1));
        EXPECT_TRUE(j.lines.empty());  // nothing runs before run()
        co_await g.run();
        // Tasks are numbered from 0 in the order they were added, so 3 is d.
        EXPECT_TRUE(g.task(3).done());
    }());
    // Four tasks write two lines each. This must hold before the comparisons below, since a
    // missing line would count as position 8 and could satisfy them.
    ASSERT_EQ(j.lines.size(), 8u);
    EXPECT_LT(j.at("end a"), j.at("start b"));
    EXPECT_LT(j.at("end a"), j.at("start c"));
    EXPECT_LT(j.at("end c"), j.at("end b"));  // c overlaps the longer b
    EXPECT_LT(j.at("end b"), j.at("start d"));
    EXPECT_LT(j.at("end c"), j.at("start d"));
}

TEST(TaskGroup, FirstFailureInTimeEndsTheRunAndOthersCarryOn) {
    boost::asio::io_context io;
    // The journal lives outside the coroutine because the independent task still writes to it
    // after the group is gone.
    Journal j;
    std::string error;
    bool independent_done_at_failure = true;
    std::vector<TaskHandle> handles;
    run_loop(io, [&]() -> awaitable<void> {
        // The group dies with this coroutine, long before the independent task ends.
        TaskGroup g(co_await boost::asio::this_coro::executor);
        auto slow_fail = g.add(step(j, "slow", {}, 6, true));
        // Added second but failing after 1 turn against 6 for slow, so its error is the one run()
        // must throw.
        auto fast_fail = g.add(step(j, "fast", {}, 1, true));
        auto independent = g.add(step(j, "independent", {}, 30));
        auto dependent = g.add(step(j, "dependent", {fast_fail}, 1));
        handles = {slow_fail, fast_fail, independent, dependent};
        try {
            co_await g.run();
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        independent_done_at_failure = independent.done();
    }());
    EXPECT_EQ(error, "fast failed");
    EXPECT_FALSE(independent_done_at_failure);
    EXPECT_LT(j.at("end independent"), j.lines.size());  // finished on the loop afterwards
    EXPECT_EQ(j.at("start dependent"), j.lines.size());  // never ran its work
    EXPECT_TRUE(handles[0].failed());
    EXPECT_TRUE(handles[1].failed());
    EXPECT_FALSE(handles[2].failed());
    EXPECT_TRUE(handles[3].failed());

    std::string dependent_error;
    run_loop(io, [&]() -> awaitable<void> {
        try {
            co_await handles[3].wait();
        } catch (const std::runtime_error& e) {
            dependent_error = e.what();
        }
    }());
    EXPECT_EQ(dependent_error, "fast failed");  // the source's error, passed on
}

TEST(TaskGroup, WaitingForAFinishedTaskDoesNotSuspend) {
    boost::asio::io_context io;
    Journal j;
    bool other_ran = true, rethrown = false;
    run_loop(io, [&]() -> awaitable<void> {
        TaskGroup g(co_await boost::asio::this_coro::executor);
        auto ok = g.add(step(j, "ok", {}, 1));
        auto bad = g.add(step(j, "bad", {}, 3, true));
        try {
            co_await g.run();
        } catch (const std::runtime_error&) {
        }
        // run() ended with the failure of bad; the extra turns make sure both tasks have settled
        // before the waits below.
        co_await yield_loop(5);
        other_ran = false;
        // This handler can run only if the coroutine suspends, so other_ran staying false shows
        // that neither wait did. It has to be checked inside the coroutine, as the loop runs the
        // handler afterwards.
        boost::asio::post(io, [&] { other_ran = true; });
        co_await ok.wait();
        try {
            co_await bad.wait();
        } catch (const std::runtime_error&) {
            rethrown = true;
        }
        EXPECT_FALSE(other_ran);  // no trip through the loop for either wait
    }());
    EXPECT_TRUE(rethrown);
}

TEST(TaskGroup, EmptyGroupAndMisuse) {
    boost::asio::io_context io;
    run_loop(io, [&]() -> awaitable<void> {
        TaskGroup g(co_await boost::asio::this_coro::executor);
        co_await g.run();
        // Even an empty run closes the group to new tasks.
        EXPECT_THROW(g.add(yield_loop()), std::logic_error);
        bool second_run_refused = false;
        try {
            co_await g.run();
        } catch (const std::logic_error&) {
            second_run_refused = true;
        }
        EXPECT_TRUE(second_run_refused);
        EXPECT_THROW(g.task(0), std::out_of_range);
    }());
}
