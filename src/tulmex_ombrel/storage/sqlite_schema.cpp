// The SQLite schema's steps and the migration through them.
#include "tulmex_ombrel/storage/sqlite_schema.hpp"

#include <string>
#include <vector>

#include "tulmex_ombrel/storage/sqlite_file.hpp"

namespace ombrel::storage {

namespace {

// Each listing keeps the order of first storing: an AUTOINCREMENT position is never handed out
// twice, so a key stored again after a delete goes to the end, while an upsert keeps the row.
const std::vector<const char*>& sqlite_steps() {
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
        // 2: workflows as documents, node outputs by cache key with the workflows that refer to
        // them, data sets and their id counter.
        R"(
        CREATE TABLE workflows (
            position INTEGER PRIMARY KEY AUTOINCREMENT,
            workflow_id TEXT NOT NULL UNIQUE,
            version INTEGER NOT NULL,
            node_count INTEGER NOT NULL,
            connection_count INTEGER NOT NULL,
            document TEXT NOT NULL
        );
        CREATE TABLE node_outputs (
            cache_key TEXT PRIMARY KEY,
            data BLOB NOT NULL
        ) WITHOUT ROWID;
        CREATE TABLE output_refs (
            workflow_id TEXT NOT NULL,
            cache_key TEXT NOT NULL,
            PRIMARY KEY (workflow_id, cache_key)
        ) WITHOUT ROWID;
        CREATE INDEX output_refs_by_key ON output_refs(cache_key);
        CREATE TABLE datasets (
            position INTEGER PRIMARY KEY AUTOINCREMENT,
            dataset_id INTEGER NOT NULL UNIQUE,
            designs INTEGER NOT NULL,
            data BLOB NOT NULL
        );
        CREATE TABLE counters (
            name TEXT PRIMARY KEY,
            value INTEGER NOT NULL
        ) WITHOUT ROWID;
        INSERT INTO counters(name, value) VALUES ('next_dataset_id', 1);
        )",
    };
    return all;
}

}  // namespace

int sqlite_schema_version() {
    return static_cast<int>(sqlite_steps().size());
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
    for (int step = version; step < sqlite_schema_version(); ++step) db.exec(sqlite_steps()[step]);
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
