#pragma once
// What a PostgreSQL statement gives back, and the ways it can fail.
//
//   pg::Result r = co_await pool.query("SELECT id, data FROM t WHERE id = $1", pg::text(id));
//   for (int row = 0; row < r.rows(); ++row) use(r.text(row, 0), r.bytes(row, 1));
//
// Values come back in PostgreSQL's text form; `bytes` decodes a bytea column's hex form.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/support/error.hpp"

struct pg_result;

namespace ombrel::pg {

// The database cannot be reached, or the connection broke during the statement. Whether a
// statement that was in flight took effect is unknown.
class Unavailable : public ombrel::Unavailable {
  public:
    using ombrel::Unavailable::Unavailable;
};

// The server refused the statement; `sqlstate` is its five-character code (e.g. "23505" for a
// unique violation, "40001" for a serialization failure).
class QueryError : public Error {
  public:
    QueryError(const std::string& message, std::string sqlstate)
        : Error(message), sqlstate_(std::move(sqlstate)) {}
    const std::string& sqlstate() const { return sqlstate_; }

  private:
    std::string sqlstate_;
};

// One statement parameter: text, raw bytes (sent in binary form, for bytea) or SQL NULL.
struct Param {
    std::optional<std::string> value;
    bool binary = false;
};
inline Param text(std::string value) {
    return Param{std::move(value), false};
}
inline Param bytes(std::string value) {
    return Param{std::move(value), true};
}
inline Param null() {
    return Param{};
}

class Result {
  public:
    explicit Result(pg_result* result);
    Result(Result&&) noexcept = default;
    Result& operator=(Result&&) noexcept = default;
    ~Result();

    int rows() const;
    int columns() const;
    bool is_null(int row, int column) const;
    // The value's text; empty for NULL.
    std::string_view text(int row, int column) const;
    // A bytea value, decoded from the hex form the server sends. Throws ValueError on any
    // other form.
    std::string bytes(int row, int column) const;
    // An integer value (a count, an id, a version); 0 for NULL.
    std::int64_t integer(int row, int column) const;
    // Rows changed by an INSERT, UPDATE or DELETE.
    long affected() const;

  private:
    struct Clear {
        void operator()(pg_result* r) const;
    };
    std::unique_ptr<pg_result, Clear> result_;
};

}  // namespace ombrel::pg
