#pragma once
// Waiting in a test for an effect that happens on another thread (the server's loop, a run, a
// database coming back): polls a condition until it holds or a limit passes.
//
//   EXPECT_TRUE(eventually([&] { return subscribers_of(wf) == 0; }));
//   ASSERT_TRUE(eventually([&] { return database_serves(); }, 100ms, 60s));
//
// True as soon as `ready()` is; after `limit` the answer of one last call.
#include <chrono>
#include <thread>

namespace ombrel::testing {

template <class Ready>
bool eventually(Ready ready, std::chrono::milliseconds every = std::chrono::milliseconds(5),
                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    for (auto until = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < until;) {
        if (ready()) return true;
        std::this_thread::sleep_for(every);
    }
    return ready();
}

}  // namespace ombrel::testing
