// Opening the shared PostgreSQL database: the start-up check and the schema's migration.
#include "tulmex_ombrel/storage/postgres_database.hpp"

#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "tulmex_ombrel/storage/storage_unavailable.hpp"

namespace ombrel::storage {

namespace asio = boost::asio;

namespace {

// Each listing keeps the order of first storing: a position from a sequence is never handed out
// twice, so a key stored again after a delete goes to the end, while an upsert keeps the row.
const std::vector<const char*>& postgres_steps() {
    static const std::vector<const char*> all = {
        // 1: the UI store; workflows as documents, node outputs by cache key with the
        // workflows that refer to them; data sets and their id counter.
        R"(
        CREATE TABLE ui_store (
            position bigserial PRIMARY KEY,
            key bytea NOT NULL UNIQUE,
            data bytea NOT NULL,
            code_points bigint NOT NULL
        );
        CREATE TABLE workflows (
            position bigserial PRIMARY KEY,
            workflow_id text NOT NULL UNIQUE,
            version bigint NOT NULL,
            node_count bigint NOT NULL,
            connection_count bigint NOT NULL,
            document text NOT NULL
        );
        CREATE TABLE node_outputs (
            cache_key text PRIMARY KEY,
            data bytea NOT NULL
        );
        CREATE TABLE output_refs (
            workflow_id text NOT NULL,
            cache_key text NOT NULL,
            PRIMARY KEY (workflow_id, cache_key)
        );
        CREATE INDEX output_refs_by_key ON output_refs(cache_key);
        CREATE TABLE datasets (
            position bigserial PRIMARY KEY,
            dataset_id bigint NOT NULL UNIQUE,
            designs bigint NOT NULL,
            data bytea NOT NULL
        );
        CREATE TABLE counters (
            name text PRIMARY KEY,
            value bigint NOT NULL
        );
        INSERT INTO counters(name, value) VALUES ('next_dataset_id', 1);
        )",
        // 2: the log of live events that instances share (events/postgres_event_relay.hpp),
        // kept as it is where an earlier build had its relay make it.
        R"(
        SET LOCAL client_min_messages = warning;
        CREATE TABLE IF NOT EXISTS events (
            id bigserial PRIMARY KEY,
            origin text NOT NULL,
            seq bigint NOT NULL,
            workflow_id text NOT NULL,
            created timestamptz NOT NULL DEFAULT now(),
            event text NOT NULL,
            UNIQUE (origin, seq)
        );
        CREATE INDEX IF NOT EXISTS events_by_created ON events (created);
        )",
        // 3: the instance whose run a workflow is under, and whether that run goes on in another
        // instance than the reader: the owner holds a session advisory lock on its key for as
        // long as it lives (so a stop, or a crash, ends the lock with the session).
        R"(
        ALTER TABLE workflows ADD COLUMN IF NOT EXISTS run_owner bigint;
        CREATE OR REPLACE FUNCTION ombrel_run_live(owner bigint, reader bigint) RETURNS boolean
        LANGUAGE sql STABLE AS $$
            SELECT owner IS NOT NULL AND owner <> reader AND EXISTS (
                SELECT 1 FROM pg_locks l
                WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 1
                  AND l.database = (SELECT oid FROM pg_database
                                    WHERE datname = current_database())
                  AND l.classid::bigint = (owner >> 32)
                  AND l.objid::bigint = (owner & 4294967295))
        $$;
        )",
    };
    return all;
}

// Instances that start together take turns at the schema.
constexpr const char* SCHEMA_LOCK = "SELECT pg_advisory_xact_lock(7372110361)";

asio::awaitable<void> migrate(pg::Connection& db, const std::string& shown_url) {
    co_await db.execute("BEGIN");
    co_await db.execute(SCHEMA_LOCK);
    co_await db.execute("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)");
    pg::Result read = co_await db.query("SELECT version FROM schema_version");
    const bool has_row = read.rows() > 0;
    const int version = has_row ? std::atoi(std::string(read.text(0, 0)).c_str()) : 0;
    if (version > postgres_schema_version())
        throw StorageUnavailable("The PostgreSQL database " + shown_url + " has schema version " +
                                 std::to_string(version) + ", newer than this build knows (" +
                                 std::to_string(postgres_schema_version()) +
                                 "); start a newer build or use another database");
    for (int step = version; step < postgres_schema_version(); ++step)
        co_await db.execute(postgres_steps()[static_cast<std::size_t>(step)]);
    const std::string now = std::to_string(postgres_schema_version());
    if (!has_row)
        co_await db.query("INSERT INTO schema_version(version) VALUES ($1)", pg::text(now));
    else if (version != postgres_schema_version())
        co_await db.query("UPDATE schema_version SET version = $1", pg::text(now));
    co_await db.execute("COMMIT");
}

// The pools of one event loop, one per open database, made and ended with the loop: its
// connections are bound to that loop, so they must not outlive it.
class LoopPools : public asio::execution_context::service {
  public:
    using key_type = LoopPools;
    static inline asio::execution_context::id id;

    explicit LoopPools(asio::execution_context& context) : service(context) {}

    pg::Pool& pool_for(std::uint64_t database, const std::string& url,
                       const asio::any_io_executor& executor) {
        auto& pool = pools_[database];
        if (!pool) pool = std::make_unique<pg::Pool>(executor, pg::Pool::Options{.url = url});
        return *pool;
    }

    // The session that holds a database's instance lock on this loop (empty until taken).
    struct InstanceLock {
        std::unique_ptr<pg::Connection> session;
        bool taking = false;
    };
    InstanceLock& instance_lock(std::uint64_t database) { return locks_[database]; }

  private:
    void shutdown() override {
        locks_.clear();
        pools_.clear();
    }
    std::map<std::uint64_t, std::unique_ptr<pg::Pool>> pools_;
    std::map<std::uint64_t, InstanceLock> locks_;
};

// A positive key of 62 random bits: instances that start together never share one.
std::int64_t random_instance_key() {
    std::random_device source;
    std::uniform_int_distribution<std::int64_t> key(1, (std::int64_t{1} << 62) - 1);
    return key(source);
}

std::uint64_t next_database_number() {
    static std::atomic<std::uint64_t> next{1};
    return next++;
}

}  // namespace

int postgres_schema_version() {
    return static_cast<int>(postgres_steps().size());
}

PostgresDatabase::PostgresDatabase(std::string url)
    : url_(std::move(url)), number_(next_database_number()) {
    const std::string shown = pg::redact_password(url_);
    asio::io_context io;
    std::exception_ptr failure;
    auto check = [&]() -> asio::awaitable<void> {
        auto db = co_await pg::Connection::open(io.get_executor(), url_);
        co_await migrate(*db, shown);
    };
    asio::co_spawn(io, check(), [&](std::exception_ptr e) { failure = e; });
    io.run();
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const StorageUnavailable&) {
        throw;
    } catch (const std::exception& e) {
        throw StorageUnavailable("Cannot use the PostgreSQL database " + shown +
                                 " (OMBREL_POSTGRES_URL): " + e.what());
    }
}

asio::awaitable<pg::Pool*> PostgresDatabase::pool() {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto& context = asio::query(executor, asio::execution::context);
    co_return &asio::use_service<LoopPools>(context).pool_for(number_, url_, executor);
}

std::int64_t PostgresDatabase::instance_key() const {
    if (key_process_ != ::getpid()) {
        instance_key_ = random_instance_key();
        key_process_ = ::getpid();
    }
    return instance_key_;
}

asio::awaitable<void> PostgresDatabase::hold_instance_lock() {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto& context = asio::query(executor, asio::execution::context);
    auto& lock = asio::use_service<LoopPools>(context).instance_lock(number_);
    if (lock.taking || (lock.session && !lock.session->broken() && lock.session->link_alive()))
        co_return;
    lock.taking = true;
    lock.session.reset();
    try {
        auto session = co_await pg::Connection::open(executor, url_);
        // A try: a lock this instance still holds in a session on its way out is as good.
        co_await session->query("SELECT pg_try_advisory_lock($1)",
                                pg::text(std::to_string(instance_key())));
        lock.session = std::move(session);
    } catch (const pg::Unavailable&) {
        // The saves that need the lock fail on the same outage and say so.
    } catch (...) {
        lock.taking = false;
        throw;
    }
    lock.taking = false;
}

std::string postgres_url_from_env() {
    const char* url = std::getenv("OMBREL_POSTGRES_URL");
    if (!url || !*url)
        throw StorageUnavailable(
            "A store is set to postgres but OMBREL_POSTGRES_URL is not set: give the database's "
            "connection URI, e.g. postgresql://user@host/dbname");
    return url;
}

std::shared_ptr<PostgresDatabase> shared_postgres_database() {
    static std::mutex guard;
    static std::weak_ptr<PostgresDatabase> open;
    std::lock_guard lock(guard);
    auto db = open.lock();
    if (!db) {
        db = std::make_shared<PostgresDatabase>(postgres_url_from_env());
        open = db;
    }
    return db;
}

}  // namespace ombrel::storage
