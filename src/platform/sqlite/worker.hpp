#pragma once
// A SQLite connection served by one thread of its own, so the event loop never waits on the
// file:
//
//   Worker worker(std::make_unique<Database>(path));
//   auto n = co_await worker.run([](Database& db) { return count_rows(db); });
//
// Jobs run one at a time, in the order they were handed in, on the worker's thread; the
// awaiting coroutine resumes on its own executor with the result or the job's exception. A job
// must not touch loop-owned state: give it copies (or immutable shared data) and return what it
// read. Destroy a worker only when no job is outstanding.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <utility>

#include "platform/async/compute_pool.hpp"
#include "platform/sqlite/database.hpp"

namespace ombrel::sqlite {

class Worker {
  public:
    explicit Worker(std::unique_ptr<Database> db) : db_(std::move(db)), thread_(1) {}
    ~Worker() = default;  // members in reverse: the thread stops before the connection closes
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    template <class F>
    boost::asio::awaitable<std::invoke_result_t<F&, Database&>> run(F job) {
        Database& db = *db_;
        // The job and its result live in the awaiting frame while the thread works.
        auto bound = [&db, &job] { return job(db); };
        co_return co_await async::run_on_compute_pool(thread_, std::move(bound));
    }

    // The connection itself, for work done before any job is handed in (opening, migrating).
    Database& database() { return *db_; }

  private:
    std::unique_ptr<Database> db_;
    async::ComputePool thread_;
};

}  // namespace ombrel::sqlite
