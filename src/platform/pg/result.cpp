// Reading a PostgreSQL result in its text form.
#include "platform/pg/result.hpp"

#include <libpq-fe.h>

#include <cstdlib>

namespace ombrel::pg {

// Owns a libpq result and reads its cells, which are held as text. text() returns a view into the
// result's own memory, so it must not outlive the Result, while bytes() and integer() convert and
// return values that stand alone. The counts treat a missing result as zero.
void Result::Clear::operator()(pg_result* r) const {
    PQclear(r);
}

Result::Result(pg_result* result) : result_(result) {}
Result::~Result() = default;

int Result::rows() const {
    return result_ ? PQntuples(result_.get()) : 0;
}

int Result::columns() const {
    return result_ ? PQnfields(result_.get()) : 0;
}

bool Result::is_null(int row, int column) const {
    return PQgetisnull(result_.get(), row, column) != 0;
}

std::string_view Result::text(int row, int column) const {
    return {PQgetvalue(result_.get(), row, column),
            static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string Result::bytes(int row, int column) const {
    const std::string_view hex = text(row, column);
    // The two characters \x alone pass and decode to an empty string, while a NULL, whose text is
    // empty, throws.
    if (hex.size() < 2 || hex[0] != '\\' || hex[1] != 'x' || hex.size() % 2 != 0)
        throw ValueError("A bytea value is not in hex form");
    std::string out;
    out.resize((hex.size() - 2) / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // For \x4a6f the size is 6, so out has 2 bytes; at i = 1 the digits are 6 and f, giving 6
        // * 16 + 15 = 111.
        const int hi = hex_digit(hex[2 + 2 * i]);
        const int lo = hex_digit(hex[3 + 2 * i]);
        if (hi < 0 || lo < 0) throw ValueError("A bytea value is not in hex form");
        out[i] = static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::int64_t Result::integer(int row, int column) const {
    return std::strtoll(PQgetvalue(result_.get(), row, column), nullptr, 10);
}

long Result::affected() const {
    if (!result_) return 0;
    const char* n = PQcmdTuples(result_.get());
    // libpq gives an empty string for commands without a row count, such as CREATE TABLE.
    return *n ? std::strtol(n, nullptr, 10) : 0;
}

}  // namespace ombrel::pg
