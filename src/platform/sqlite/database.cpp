// The SQLite connection and its statements: binding, stepping, reading and the error checks.
#include "platform/sqlite/database.hpp"

#include <sqlite3.h>

namespace ombrel::sqlite {

namespace {

// Call it right after the failing call, since sqlite3_errmsg describes the connection's latest
// one. The mask cuts an extended code to its primary code: SQLITE_BUSY_SNAPSHOT, 517, becomes 5,
// SQLITE_BUSY.
[[noreturn]] void fail(sqlite3* db, int code) {
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    throw DatabaseError(code & 0xFF, message ? message : sqlite3_errstr(code));
}

// For calls whose one success code is SQLITE_OK; step() sorts its codes itself because SQLITE_ROW
// and SQLITE_DONE are successes too.
void check(sqlite3* db, int code) {
    if (code != SQLITE_OK) fail(db, code);
}

}  // namespace

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
    // The emptied source skips sqlite3_finalize in its destructor, so the handle is finalized
    // once.
    other.stmt_ = nullptr;
}

Statement& Statement::bind(int index, std::int64_t value) {
    check(db_, sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, double value) {
    check(db_, sqlite3_bind_double(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    check(db_, sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
    // A zero-length blob must still be a blob, not NULL: SQLite takes a null pointer as NULL.
    static const std::uint8_t empty = 0;
    check(db_, sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &empty : bytes.data(),
                                   bytes.size(), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bind_null(int index) {
    check(db_, sqlite3_bind_null(stmt_, index));
    return *this;
}

Statement& Statement::bind_optional(int index, const std::optional<std::string>& text) {
    // An empty string that is present is bound as empty text, distinct from NULL.
    return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

bool Statement::step() {
    const int code = sqlite3_step(stmt_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    fail(db_, code);
}

void Statement::run() {
    // Rows are stepped past unread. The bindings stay, and reset() must come before new ones.
    while (step()) {
    }
}

void Statement::reset() {
    // The result is ignored because it repeats an error that step() has already thrown, and
    // StatementLease calls this from its destructor. SQLite keeps bindings across a reset, hence
    // the second call.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::column_is_null(int index) const {
    // Ask before reading the column as another type: after a conversion SQLite leaves the reported
    // type undefined.
    return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

std::int64_t Statement::column_int(int index) const {
    return sqlite3_column_int64(stmt_, index);
}

double Statement::column_double(int index) const {
    return sqlite3_column_double(stmt_, index);
}

std::string Statement::column_text(int index) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    // Asked after the text: the byte count is of the form just produced.
    const int size = sqlite3_column_bytes(stmt_, index);
    // The explicit size keeps embedded NUL bytes. A NULL column gives an empty string, so
    // column_is_null() must tell the two apart.
    return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

std::span<const std::uint8_t> Statement::column_blob(int index) const {
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
    const int size = sqlite3_column_bytes(stmt_, index);
    return {bytes, bytes ? static_cast<std::size_t>(size) : 0};
}

Database::Database(const std::filesystem::path& path) {
    const int code = sqlite3_open_v2(
        path.c_str(), &db_,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
        nullptr);
    if (code != SQLITE_OK) {
        // Copied before the close, which frees the connection's own message. The close has to
        // happen here because a throwing constructor never reaches the destructor.
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
        sqlite3_close(db_);
        db_ = nullptr;
        throw DatabaseError(code & 0xFF, std::move(message));
    }
}

Database::~Database() {
    // Members outlive the destructor body, so the kept statements are finalized by hand before
    // their connection closes.
    statements_.clear();
    sqlite3_close_v2(db_);
}

void Database::exec(const std::string& sql) {
    char* error = nullptr;
    const int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (code != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(code);
        sqlite3_free(error);
        throw DatabaseError(code & 0xFF, std::move(message));
    }
}

Statement Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    check(db_, sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr));
    return Statement(db_, stmt);
}

StatementLease Database::cached(const std::string& sql) {
    auto found = statements_.find(sql);
    // A failed prepare throws before anything is inserted. Map elements keep their address when
    // the table grows, so leases already handed out stay valid. Two overlapping leases of the same
    // SQL would share one statement, and the first to end would reset it under the other.
    if (found == statements_.end()) found = statements_.emplace(sql, prepare(sql)).first;
    return StatementLease(found->second);
}

void Database::set_busy_timeout(int milliseconds) {
    check(db_, sqlite3_busy_timeout(db_, milliseconds));
}

std::int64_t Database::changes() const {
    return sqlite3_changes64(db_);
}

Transaction::Transaction(Database& db) : db_(db) {
    // If this throws, no transaction was begun and the destructor does not run. SQLite refuses a
    // BEGIN inside another transaction, so these objects cannot nest on one connection.
    db_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (!open_) return;
    try {
        db_.exec("ROLLBACK");
    } catch (...) {
        // The failure that brought us here is the one to report.
    }
}

void Transaction::commit() {
    db_.exec("COMMIT");
    // Cleared only after COMMIT succeeds, so a commit that throws still leads to the rollback in
    // the destructor.
    open_ = false;
}

}  // namespace ombrel::sqlite
