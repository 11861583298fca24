#include "tulmex_ombrel/api/id_allocator.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ombrel::api {
namespace {

// Each row: what the clock reads at each call, and the ids handed out.
TEST(IdAllocator, TakesTheClockUnlessItsNumberIsTaken) {
    struct Case {
        const char* what;
        std::vector<std::int64_t> clock;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"a clock that moves on", {100, 105, 200}, {"n_100", "n_105", "n_200"}},
        {"a burst in one millisecond", {100, 100, 100}, {"n_100", "n_101", "n_102"}},
        {"the burst ran ahead, the clock catches up",
         {100, 100, 100, 101, 103},
         {"n_100", "n_101", "n_102", "n_103", "n_104"}},
        {"after the burst the clock leads again", {100, 100, 150}, {"n_100", "n_101", "n_150"}},
        {"a clock that steps back", {100, 90, 95, 120}, {"n_100", "n_101", "n_102", "n_120"}},
        {"a first number of 0", {0, 0}, {"n_0", "n_1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t call = 0;
        IdAllocator ids("n_", [&] { return c.clock.at(call++); });
        std::vector<std::string> got;
        for (std::size_t i = 0; i < c.clock.size(); ++i) got.push_back(ids.next());
        EXPECT_EQ(got, c.ids);
    }
}

// Many threads on one allocator with a clock that never moves: every number once.
TEST(IdAllocator, ConcurrentCallsNeverShareAnId) {
    IdAllocator ids("w_", [] { return std::int64_t{1000}; });
    constexpr int threads = 8, per_thread = 500;
    std::vector<std::vector<std::string>> got(threads);
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (int i = 0; i < per_thread; ++i) got[t].push_back(ids.next());
            });
    }
    std::set<std::string> all;
    for (const auto& list : got) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), std::size_t{threads * per_thread});
    EXPECT_EQ(*all.begin(), "w_1000");
}

// With an arbiter (instances sharing a database), it is asked with the number this allocator
// would take and its answer is the id.
TEST(IdAllocator, AClaimTakesTheArbitersNumber) {
    IdAllocator ids("w_", [] { return std::int64_t{1000}; });
    std::vector<std::int64_t> asked;
    const auto claim = [&] {
        boost::asio::io_context io;
        std::string id;
        boost::asio::co_spawn(
            io, [&]() -> boost::asio::awaitable<void> { id = co_await ids.claim(); },
            boost::asio::detached);
        io.run();
        return id;
    };
    EXPECT_EQ(claim(), "w_1000");  // no arbiter: the allocator's own rule
    ids.set_arbiter([&](std::int64_t wanted) -> boost::asio::awaitable<std::int64_t> {
        asked.push_back(wanted);
        co_return wanted + 40;  // another instance took the numbers up to there
    });
    EXPECT_EQ(claim(), "w_1041");
    EXPECT_EQ(claim(), "w_1042");
    EXPECT_EQ(asked, (std::vector<std::int64_t>{1001, 1002}));
}

TEST(IdAllocator, TheServiceAllocatorsUseTheSystemClock) {
    const auto number = [](const std::string& id, const std::string& prefix) {
        EXPECT_TRUE(id.starts_with(prefix)) << id;
        return std::stoll(id.substr(prefix.size()));
    };
    // 2020-01-01 in milliseconds: a number from the clock, not a counter from zero.
    EXPECT_GT(number(workflow_ids().next(), "workflow_"), 1'577'836'800'000);
    const auto first = number(node_ids().next(), "node_");
    EXPECT_GT(first, 1'577'836'800'000);
    EXPECT_GT(number(node_ids().next(), "node_"), first);
}

}  // namespace
}  // namespace ombrel::api
