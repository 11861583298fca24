#pragma once
// CPU-heavy work off the event loop:
//
//   Matrix m = co_await run_on_compute_pool([&] { return fit(samples); });
//
// The function runs on a thread of the pool while the awaiting coroutine is suspended and the
// loop serves others; the coroutine then resumes on its own executor with the result, or with
// the function's exception rethrown. The work itself is not cancellable: once started it runs
// to its end. The function must not touch loop-owned state that others may change meanwhile.
//
// GCC 12 destroys a lambda with by-value captures (and any braced temporary) twice when it is
// written inside a co_await expression. Name such a function first:
//   auto work = [rows = std::move(rows)] { return fit(rows); };
//   auto model = co_await run_on_compute_pool(std::move(work));
// Lambdas that capture only by reference are not affected.
//
// Splitting one piece of work over the pool, from any thread, a pool thread included:
//
//   parallel_for(compute_pool(), blocks, [&](std::size_t b) { predict_block(b); });
//
// parallel_for calls body(0) ... body(count - 1), each once, on the calling thread and on as
// many pool threads as are free, and returns when every call has returned. The calling thread
// works too and only ever waits for calls that have already started on another thread, never
// for queued ones, so it cannot deadlock when it runs on a pool thread itself (inside
// run_on_compute_pool, or nested) and it finishes alone if the pool is busy. Which thread runs
// which index is left to timing, so a deterministic result must depend on the index only, not
// on the order of the calls. When a call throws, the indices not yet started are skipped and
// the first exception (in time) is rethrown once the started ones have returned.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace ombrel::async {

class ComputePool {
  public:
    explicit ComputePool(std::size_t threads);
    // Stops the threads after the work in progress; destroy a pool only after every
    // run_on_compute_pool on it has been awaited.
    ~ComputePool();
    ComputePool(const ComputePool&) = delete;
    ComputePool& operator=(const ComputePool&) = delete;

    std::size_t thread_count() const;

    // Runs `task` on a pool thread and returns at once: for work whose owner collects its result
    // itself (OrderedBlocks). The task must not throw.
    void post(std::function<void()> task);

  private:
    friend boost::asio::awaitable<void> run_erased(ComputePool&, std::function<void()>);
    friend void parallel_for(ComputePool&, std::size_t, const std::function<void(std::size_t)>&);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The process-wide pool: one thread per hardware thread (at least two). Made on first use and
// never destroyed, so work still running at exit finds it intact.
ComputePool& compute_pool();

// Runs `work` on a pool thread and resumes the caller on its executor (see above).
boost::asio::awaitable<void> run_erased(ComputePool& pool, std::function<void()> work);

// Calls body(i) for every i below count, spread over the pool and the calling thread (see above).
void parallel_for(ComputePool& pool, std::size_t count,
                  const std::function<void(std::size_t)>& body);

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_on_compute_pool(ComputePool& pool, F fn) {
    using R = std::invoke_result_t<F&>;
    // fn and the result live in this frame, which stays put while the work runs.
    if constexpr (std::is_void_v<R>) {
        co_await run_erased(pool, [&fn] { fn(); });
    } else {
        std::optional<R> result;
        co_await run_erased(pool, [&fn, &result] { result.emplace(fn()); });
        co_return std::move(*result);
    }
}

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_on_compute_pool(F fn) {
    return run_on_compute_pool(compute_pool(), std::move(fn));
}

}  // namespace ombrel::async
