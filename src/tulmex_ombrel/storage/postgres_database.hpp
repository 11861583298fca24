#pragma once
// The PostgreSQL database that the stores of a process share (OMBREL_POSTGRES_URL, a libpq
// connection URI).
//
// Opening checks the database at once, so one that cannot serve stops start-up with one clear
// line (StorageUnavailable, the password never in it) instead of failing the first request: it
// connects and creates or migrates the schema under an advisory lock, so instances starting
// together migrate once. Afterwards the stores run their statements through one pool on the
// service's loop:
//
//   auto db = shared_postgres_database();
//   pg::Result r = co_await db->pool().query("SELECT data FROM ui_store WHERE key = $1",
//                                            pg::text(key));
//
// A statement that finds the database gone throws pg::Unavailable, which the routes answer with
// 503; the pool opens new connections with back-off, so the service recovers by itself when
// the database returns.
#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/pg/pool.hpp"

namespace ombrel::storage {

class PostgresDatabase {
  public:
    // Connects, migrates and disconnects again on a loop of its own (start-up runs before the
    // service's loop serves). StorageUnavailable when the database cannot be reached, refuses
    // the login, or holds a schema newer than this build knows.
    explicit PostgresDatabase(std::string url);

    // The pool of the calling coroutine's event loop, made on first use there and ended with
    // that loop (the service runs every store on its one state loop; tests run each operation on
    // a loop of its own).
    boost::asio::awaitable<pg::Pool*> pool();

    const std::string& url() const { return url_; }

    // This process's key among the instances on the database. A workflow with a run under way
    // is saved with the key of the instance running it, which holds an advisory lock on its key
    // (hold_instance_lock) while it lives; the SQL function ombrel_run_live(owner, reader)
    // tells another instance whether that run is still going or was cut short by a stop. A
    // document of the reader's own run is a snapshot: its run, if any, is the engine's object.
    // Forked workers are instances of their own: each process draws its key at its first use.
    std::int64_t instance_key() const;

    // Takes the instance lock in a session of its own on the calling loop, kept for as long as
    // the loop lives, and takes it again when that session was lost. Waits for nothing when the
    // lock is held or being taken.
    boost::asio::awaitable<void> hold_instance_lock();

  private:
    std::string url_;
    std::uint64_t number_;
    mutable std::int64_t instance_key_ = 0;
    mutable pid_t key_process_ = 0;
};

// OMBREL_POSTGRES_URL; StorageUnavailable when it is unset or empty.
std::string postgres_url_from_env();

// The open database for OMBREL_POSTGRES_URL, shared by every store that holds it; opened again
// once the last holder has let it go.
std::shared_ptr<PostgresDatabase> shared_postgres_database();

// The schema version this build creates.
int postgres_schema_version();

}  // namespace ombrel::storage
