#pragma once
// A SQLite connection and its prepared statements, with every failure a DatabaseError that
// carries SQLite's result code and message:
//
//   Database db("/var/lib/ombrel.sqlite3");
//   Statement put = db.prepare("INSERT INTO t(k, v) VALUES(?, ?)");
//   put.bind(1, key).bind(2, value).run();
//   Statement get = db.prepare("SELECT v FROM t WHERE k = ?");
//   if (get.bind(1, key).step()) use(get.column_text(0));
//
// Values always travel as bound parameters, never inside the SQL text. A connection is used by
// one thread at a time (see worker.hpp); it is not thread-safe by itself.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/support/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace ombrel::sqlite {

class DatabaseError : public Error {
  public:
    DatabaseError(int code, std::string message) : Error(std::move(message)), code_(code) {}
    // SQLite's primary result code (SQLITE_BUSY, SQLITE_NOTADB, ...).
    int code() const { return code_; }

  private:
    int code_;
};

class Statement {
  public:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;

    // Parameters count from 1. Text and blobs are copied by SQLite.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view text);
    Statement& bind_blob(int index, std::span<const std::uint8_t> bytes);
    Statement& bind_null(int index);
    Statement& bind_optional(int index, const std::optional<std::string>& text);

    // True when a row is ready; false when the statement has finished.
    bool step();
    // Steps to the end (for statements without rows).
    void run();
    // Ready for new bindings and another run; the old bindings go.
    void reset();

    bool column_is_null(int index) const;
    std::int64_t column_int(int index) const;
    double column_double(int index) const;
    std::string column_text(int index) const;
    std::span<const std::uint8_t> column_blob(int index) const;  // valid until the next step

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

// A kept statement lent out for one use: reset (its read or write finished) when the lease
// ends, so no statement left mid-way holds a transaction open.
class StatementLease {
  public:
    explicit StatementLease(Statement& statement) : statement_(statement) {}
    ~StatementLease() { statement_.reset(); }
    StatementLease(const StatementLease&) = delete;
    StatementLease& operator=(const StatementLease&) = delete;
    Statement* operator->() const { return &statement_; }
    Statement& operator*() const { return statement_; }

  private:
    Statement& statement_;
};

class Database {
  public:
    // Opens (creating when absent) the file for reading and writing. DatabaseError when it
    // cannot be opened.
    explicit Database(const std::filesystem::path& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs SQL text without parameters (schema, pragmas, transaction control).
    void exec(const std::string& sql);
    Statement prepare(std::string_view sql);
    // A statement prepared once per connection and kept, lent out with no bindings: for the
    // statements a store runs over and over.
    //   db.cached("DELETE FROM t WHERE k = ?")->bind(1, key).run();
    StatementLease cached(const std::string& sql);
    // Waits up to this long for another connection's lock before failing with SQLITE_BUSY.
    void set_busy_timeout(int milliseconds);
    std::int64_t changes() const;

  private:
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, Statement> statements_;
};

// A transaction that rolls back unless committed.
class Transaction {
  public:
    // "BEGIN IMMEDIATE": takes the write lock at once.
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

  private:
    Database& db_;
    bool open_ = true;
};

}  // namespace ombrel::sqlite
