// Opening and migrating the shared SQLite file, and where it lies.
#include "tulmex_ombrel/storage/sqlite_file.hpp"

#include <sqlite3.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "tulmex_ombrel/storage/sqlite_schema.hpp"

namespace ombrel::storage {

namespace {

// What a failed open means for the person starting the service.
std::string reason_of(const sqlite::DatabaseError& e) {
    switch (e.code()) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "the file is locked by another process (another instance of the service?)";
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return "the file is not a database or is damaged (" + std::string(e.what()) + ")";
        case SQLITE_CANTOPEN:
            return "the file cannot be opened for writing (" + std::string(e.what()) + ")";
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return "the file is not writable (" + std::string(e.what()) + ")";
        default:
            return e.what();
    }
}

std::unique_ptr<sqlite::Database> open_and_migrate(const std::filesystem::path& path) {
    auto db = std::make_unique<sqlite::Database>(path);
    // A short wait rides out a brief lock taken by a tool; a lock that stays refuses the start.
    db->set_busy_timeout(1000);
    // Kept from the first write until the file is closed: one process owns the file.
    db->exec("PRAGMA locking_mode = EXCLUSIVE");
    auto mode = db->prepare("PRAGMA journal_mode = WAL");
    const std::string journal = mode.step() ? mode.column_text(0) : std::string();
    mode.reset();
    if (journal != "wal")
        throw sqlite::DatabaseError(
            SQLITE_CANTOPEN,
            "write-ahead logging is not available (journal mode '" + journal + "')");
    // In WAL mode a commit survives a crash of the process; NORMAL skips the sync per commit.
    db->exec("PRAGMA synchronous = NORMAL");
    db->exec("PRAGMA foreign_keys = ON");
    sqlite::Transaction migration(*db);
    migrate_sqlite_schema(*db, path.string());
    migration.commit();
    return db;
}

}  // namespace

SqliteFile::SqliteFile(std::filesystem::path path) : path_(std::move(path)) {
    try {
        worker_ = std::make_unique<sqlite::Worker>(open_and_migrate(path_));
    } catch (const sqlite::DatabaseError& e) {
        throw StorageUnavailable("Cannot use the SQLite file '" + path_.string() +
                                 "' (OMBREL_SQLITE_PATH): " + reason_of(e));
    }
}

void SqliteFile::fail_for_now_or_rethrow(const sqlite::DatabaseError& e) const {
    switch (e.code()) {
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_NOMEM:
            throw Unavailable("The SQLite file '" + path_.string() +
                              "' cannot be used now: " + e.what());
        default:
            throw;
    }
}

std::filesystem::path sqlite_path_from_env() {
    const char* raw = std::getenv("OMBREL_SQLITE_PATH");
    if (!raw) return "ombrel.sqlite3";
    if (!*raw) throw StorageUnavailable("OMBREL_SQLITE_PATH is set but empty");
    return raw;
}

std::shared_ptr<SqliteFile> shared_sqlite_file() {
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::weak_ptr<SqliteFile>> open_files;
    const auto path = std::filesystem::absolute(sqlite_path_from_env()).lexically_normal();
    std::lock_guard lock(mutex);
    if (auto file = open_files[path].lock()) return file;
    auto file = std::make_shared<SqliteFile>(path);
    open_files[path] = file;
    return file;
}

}  // namespace ombrel::storage
