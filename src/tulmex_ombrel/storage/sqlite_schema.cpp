#include "tulmex_ombrel/storage/sqlite_schema.hpp"

#include <string>
#include <vector>

#include "tulmex_ombrel/storage/sqlite_file.hpp"

namespace ombrel::storage {

namespace {

// Each listing keeps the order of first storing: an AUTOINCREMENT position is never handed out
// twice, so a key stored again after a delete goes to the end, while an upsert keeps the row.
const std::vector<const char*>& steps() {
    static const std::vector<const char*> all = {
        // 1: the UI store.
        R"(
        CREATE TABLE ui_store (
            position INTEGER PRIMARY KEY AUTOINCREMENT,
            key TEXT NOT NULL UNIQUE,
            data TEXT NOT NULL,
            code_points INTEGER NOT NULL
        );
        )",
    };
    return all;
}

}  // namespace

int sqlite_schema_version() {
    return static_cast<int>(steps().size());
}

void migrate_sqlite_schema(sqlite::Database& db, const std::string& file_name) {
    db.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    auto read = db.prepare("SELECT version FROM schema_version");
    const bool has_row = read.step();
    const int version = has_row ? static_cast<int>(read.column_int(0)) : 0;
    read.reset();
    if (version > sqlite_schema_version())
        throw StorageUnavailable("The SQLite file '" + file_name + "' has schema version " +
                                 std::to_string(version) + ", newer than this build knows (" +
                                 std::to_string(sqlite_schema_version()) +
                                 "); start a newer build or use another file");
    for (int step = version; step < sqlite_schema_version(); ++step) db.exec(steps()[step]);
    if (!has_row) {
        db.prepare("INSERT INTO schema_version(version) VALUES (?)")
            .bind(1, std::int64_t{sqlite_schema_version()})
            .run();
    } else if (version != sqlite_schema_version()) {
        db.prepare("UPDATE schema_version SET version = ?")
            .bind(1, std::int64_t{sqlite_schema_version()})
            .run();
    }
}

}  // namespace ombrel::storage
