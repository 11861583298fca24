// The PostgreSQL client against a real throw-away cluster (the pg_cluster test fixture).
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pg_cluster_url.hpp"
#include "platform/pg/listener.hpp"
#include "platform/pg/pool.hpp"
#include "platform/support/logging.hpp"

namespace asio = boost::asio;
using asio::awaitable;
using namespace std::chrono_literals;
namespace pg = ombrel::pg;

namespace {

// Runs a coroutine to its end on a loop of its own; its exception comes out here.
void run_on_loop(const std::function<awaitable<void>(asio::any_io_executor)>& body) {
    asio::io_context io;
    std::exception_ptr error;
    asio::co_spawn(io, body(io.get_executor()), [&](std::exception_ptr e) { error = e; });
    io.run();
    if (error) std::rethrow_exception(error);
}

awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

// These tests' sessions carry this name, so ending them spares the other tests on the cluster.
constexpr const char* APPLICATION = "ombrel_pg_test";

// Ends every other session of these tests, as a restart or an administrator would.
awaitable<void> terminate_other_sessions(asio::any_io_executor ex, const std::string& url) {
    auto admin = co_await pg::Connection::open(ex, url);
    co_await admin->query(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
        "WHERE pid <> pg_backend_pid() AND backend_type = 'client backend' "
        "AND application_name = $1",
        pg::text(APPLICATION));
}

class Postgres : public ::testing::Test {
  protected:
    void SetUp() override {
        url = ombrel::testing::pg_cluster_url();
        if (url.empty()) GTEST_SKIP() << "no test cluster (OMBREL_TEST_PG_URL_FILE unset)";
        url += std::string("?application_name=") + APPLICATION;
    }
    std::string url;
};

TEST_F(Postgres, ParametersTravelAsDataNeverAsSql) {
    const std::vector<std::string> texts = {"'); DROP TABLE items; --", "", "naïve ünïcode ✓",
                                            R"(back\slash $1 "quoted")", std::string(100000, 'x')};
    const std::string binary("\x00\x01\xff\x00'\\x", 7);
    run_on_loop([&](asio::any_io_executor ex) -> awaitable<void> {
        auto conn = co_await pg::Connection::open(ex, url);
        co_await conn->execute(
            "DROP TABLE IF EXISTS items; CREATE TABLE items (n int, t text, b bytea)");
        for (std::size_t i = 0; i < texts.size(); ++i)
            co_await conn->query("INSERT INTO items VALUES ($1, $2, $3)",
                                 pg::text(std::to_string(i)), pg::text(texts[i]),
                                 pg::bytes(binary));
        co_await conn->query("INSERT INTO items VALUES ($1, $2, $3)", pg::text("99"), pg::null(),
                             pg::null());
        pg::Result r = co_await conn->query("SELECT t, b, t IS NULL FROM items ORDER BY n");
        EXPECT_EQ(r.rows(), static_cast<int>(texts.size()) + 1);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(r.text(static_cast<int>(i), 0), texts[i]) << i;
            EXPECT_EQ(r.bytes(static_cast<int>(i), 1), binary) << i;
        }
        const int last = static_cast<int>(texts.size());
        EXPECT_TRUE(r.is_null(last, 0));
        EXPECT_TRUE(r.is_null(last, 1));
        EXPECT_EQ(r.text(last, 2), "t");
        pg::Result tables = co_await conn->query(
            "SELECT count(*) FROM information_schema.tables WHERE table_name = 'items'");
        EXPECT_EQ(tables.text(0, 0), "1");
        pg::Result changed =
            co_await conn->query("UPDATE items SET n = n + 1 WHERE n < $1", pg::text("2"));
        EXPECT_EQ(changed.affected(), 2);
    });
}

TEST_F(Postgres, ARefusalNamesItsCodeAndLeavesTheConnectionUsable) {
    struct Case {
        const char* sql;
        const char* sqlstate;
    };
    const std::vector<Case> cases = {
        {"SELEC 1", "42601"},
        {"INSERT INTO uniq VALUES (1)", "23505"},
        {"SELECT 1 / 0", "22012"},
        {"SELECT * FROM no_such_table", "42P01"},
    };
    run_on_loop([&](asio::any_io_executor ex) -> awaitable<void> {
        auto conn = co_await pg::Connection::open(ex, url);
        co_await conn->execute(
            "DROP TABLE IF EXISTS uniq; CREATE TABLE uniq (n int PRIMARY KEY);"
            "INSERT INTO uniq VALUES (1)");
        for (const Case& c : cases) {
            try {
                co_await conn->query(c.sql);
                ADD_FAILURE() << c.sql << " was accepted";
            } catch (const pg::QueryError& e) {
                EXPECT_EQ(e.sqlstate(), c.sqlstate) << c.sql << ": " << e.what();
            }
            EXPECT_FALSE(conn->broken()) << c.sql;
            pg::Result r = co_await conn->query("SELECT 41 + 1");
            EXPECT_EQ(r.text(0, 0), "42");
        }
    });
}

TEST_F(Postgres, AnUnreachableDatabaseSaysWhyWithoutThePassword) {
    run_on_loop([&](asio::any_io_executor ex) -> awaitable<void> {
        try {
            co_await pg::Connection::open(ex, "postgresql://someone:hunter2@127.0.0.1:1/db");
            ADD_FAILURE() << "connected to a closed port";
        } catch (const pg::Unavailable& e) {
            const std::string message = e.what();
            EXPECT_FALSE(message.empty());
            EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
        }
    });
}

TEST(PostgresUrl, PasswordsAreRedacted) {
    struct Case {
        const char* url;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"postgresql://u:secret@db:5432/x", "postgresql://u:***@db:5432/x"},
        {"postgres://u:p%40ss@db/x?sslmode=require", "postgres://u:***@db/x?sslmode=require"},
        {"postgresql://u@db/x?password=secret&sslmode=disable",
         "postgresql://u@db/x?password=***&sslmode=disable"},
        {"postgresql://db/x", "postgresql://db/x"},
        {"postgresql://u:@db/x", "postgresql://u:***@db/x"},
        {"host=db user=u password=secret dbname=x", "host=db user=u password=*** dbname=x"},
        {"host=db password = 'se cr\\'et' dbname=x", "host=db password = *** dbname=x"},
    };
    for (const Case& c : cases) EXPECT_EQ(pg::redact_password(c.url), c.shown) << c.url;
}

// The listener hears in order and listens again after a break; the server's farewell to the
// session it ended goes to the log, one warning line.
TEST_F(Postgres, TheListenerHearsInOrderAndListensAgainAfterABreak) {
    ombrel::support::LogCapture log;
    run_on_loop([&](asio::any_io_executor ex) -> awaitable<void> {
        std::vector<std::string> heard;
        int listening = 0;
        pg::Listener listener(
            ex, url, {"changes", "other \"channel\""},
            [&](const pg::Notification& n) { heard.push_back(n.channel + ":" + n.payload); },
            [&] { ++listening; });
        asio::cancellation_signal stop;
        bool ended = false;
        asio::co_spawn(
            ex, listener.run(),
            asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr) { ended = true; }));
        auto sender = co_await pg::Connection::open(ex, url);
        for (int i = 0; i < 200 && listening == 0; ++i) co_await sleep_for(10ms);
        EXPECT_EQ(listening, 1);
        co_await sender->query("SELECT pg_notify('changes', $1)", pg::text("a 'quoted' one"));
        co_await sender->query("SELECT pg_notify('other \"channel\"', 'b')");
        co_await sender->query("NOTIFY changes, 'c'");
        for (int i = 0; i < 200 && heard.size() < 3; ++i) co_await sleep_for(10ms);
        EXPECT_EQ(heard, (std::vector<std::string>{"changes:a 'quoted' one", "other \"channel\":b",
                                                   "changes:c"}));

        co_await terminate_other_sessions(ex, url);
        for (int i = 0; i < 500 && listening < 2; ++i) co_await sleep_for(10ms);
        EXPECT_EQ(listening, 2);
        auto sender_again = co_await pg::Connection::open(ex, url);
        co_await sender_again->query("NOTIFY changes, 'after'");
        for (int i = 0; i < 200 && heard.size() < 4; ++i) co_await sleep_for(10ms);
        EXPECT_EQ(heard.size(), 4u);
        EXPECT_EQ(heard.empty() ? "" : heard.back(), "changes:after");

        stop.emit(asio::cancellation_type::terminal);
        for (int i = 0; i < 100 && !ended; ++i) co_await sleep_for(10ms);
        EXPECT_TRUE(ended);
    });
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(
                   "pg.connection - WARNING - The database says: FATAL:  terminating "
                   "connection due to administrator command") != std::string::npos;
    })) << ::testing::PrintToString(lines);
}

TEST_F(Postgres, ThePoolLeasesAtMostItsSizeInArrivalOrder) {
    run_on_loop([&](asio::any_io_executor ex) -> awaitable<void> {
        pg::Pool pool(ex, {.url = url, .size = 3});
        {
            // Opened first, so the leases below are handed out in the order they are asked.
            auto a = co_await pool.acquire();
            auto b = co_await pool.acquire();
            auto c = co_await pool.acquire();
        }
        int inside = 0, most_inside = 0, done = 0;
        std::vector<int> order;
        for (int i = 0; i < 12; ++i) {
            asio::co_spawn(
                ex,
                [&, i]() -> awaitable<void> {
                    auto conn = co_await pool.acquire();
                    order.push_back(i);
                    most_inside = std::max(most_inside, ++inside);
                    co_await conn->query("SELECT pg_sleep(0.02)");
                    --inside;
                    ++done;
                },
                asio::detached);
        }
        for (int i = 0; i < 1000 && done < 12; ++i) co_await sleep_for(10ms);
        EXPECT_EQ(done, 12);
        EXPECT_EQ(most_inside, 3);
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    });
}

// Until the server process of `pid` (on this machine, the cluster's) has ended, so its end of
// the link is closed.
awaitable<void> wait_until_gone(const std::string& pid) {
    const pid_t process = static_cast<pid_t>(std::stol(pid));
    for (int i = 0; i < 500; ++i) {
        if (::kill(process, 0) != 0 && errno == ESRCH) co_return;
        co_await sleep_for(10ms);
    }
    ADD_FAILURE() << "server process " << pid << " still there";
}

// A link that breaks under a statement fails that statement, one line saying so; the next
// statement gets a new connection.
TEST_F(Postgres, ThePoolReplacesAConnectionThatBrokeUnderAStatement) {
    run_on_loop([&](asio::any_io_executor ex) -> awaitable<void> {
        pg::Pool pool(ex, {.url = url, .size = 1});
        pg::Result before = co_await pool.query("SELECT pg_backend_pid()");
        std::string message;
        bool done = false;
        asio::co_spawn(
            ex,
            [&]() -> awaitable<void> {
                try {
                    co_await pool.query("SELECT pg_sleep(30)");
                } catch (const pg::Unavailable& e) {
                    message = e.what();
                }
                done = true;
            },
            asio::detached);
        co_await sleep_for(100ms);
        co_await terminate_other_sessions(ex, url);
        for (int i = 0; i < 500 && !done; ++i) co_await sleep_for(10ms);
        EXPECT_TRUE(message.starts_with("Lost the database connection: ")) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        pg::Result after = co_await pool.query("SELECT pg_backend_pid()");
        EXPECT_NE(after.text(0, 0), before.text(0, 0));
    });
}

// An idle connection that the server closed (a restart, an administrator) is replaced when it
// is next leased: the caller never sees the old link's end.
TEST_F(Postgres, ThePoolReplacesAnIdleConnectionTheServerClosed) {
    run_on_loop([&](asio::any_io_executor ex) -> awaitable<void> {
        pg::Pool pool(ex, {.url = url, .size = 1});
        pg::Result before = co_await pool.query("SELECT pg_backend_pid()");
        const std::string pid(before.text(0, 0));
        co_await terminate_other_sessions(ex, url);
        co_await wait_until_gone(pid);
        pg::Result after = co_await pool.query("SELECT pg_backend_pid()");
        EXPECT_NE(after.text(0, 0), pid);
    });
}

TEST_F(Postgres, ThePoolBacksOffWhileTheDatabaseIsDown) {
    run_on_loop([&](asio::any_io_executor ex) -> awaitable<void> {
        pg::Pool pool(
            ex, {.url = "postgresql://u:hunter2@127.0.0.1:1/db", .size = 2, .first_retry = 60s});
        std::string first, second;
        try {
            co_await pool.query("SELECT 1");
        } catch (const pg::Unavailable& e) {
            first = e.what();
        }
        try {
            co_await pool.query("SELECT 1");
        } catch (const pg::Unavailable& e) {
            second = e.what();
        }
        EXPECT_TRUE(first.starts_with("The database is unavailable (")) << first;
        EXPECT_EQ(first.find('\n'), std::string::npos) << first;
        EXPECT_NE(second.find("trying again in"), std::string::npos) << second;
        EXPECT_NE(second.find(first), std::string::npos) << second;
        EXPECT_EQ(second.find("hunter2"), std::string::npos) << second;
    });
}

TEST_F(Postgres, ACancelledStatementIsAbandonedAndThePoolStillServes) {
    run_on_loop([&](asio::any_io_executor ex) -> awaitable<void> {
        pg::Pool pool(ex, {.url = url, .size = 1});
        asio::cancellation_signal cancel;
        bool aborted = false, finished = false;
        asio::co_spawn(
            ex,
            [&]() -> awaitable<void> {
                try {
                    co_await pool.query("SELECT pg_sleep(30)");
                } catch (const boost::system::system_error& e) {
                    aborted = e.code() == asio::error::operation_aborted;
                }
                finished = true;
            },
            asio::bind_cancellation_slot(cancel.slot(), asio::detached));
        co_await sleep_for(100ms);
        cancel.emit(asio::cancellation_type::terminal);
        for (int i = 0; i < 100 && !finished; ++i) co_await sleep_for(10ms);
        EXPECT_TRUE(aborted);
        pg::Result r = co_await pool.query("SELECT 'still here'");
        EXPECT_EQ(r.text(0, 0), "still here");
    });
}

}  // namespace
