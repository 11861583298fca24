#pragma once
// The one SQLite file that the stores of a process share (OMBREL_SQLITE_PATH, default
// ombrel.sqlite3 in the working directory).
//
// Opening checks the file at once, so a file that cannot serve stops start-up with one clear
// line (StorageUnavailable) instead of failing the first request: it sets write-ahead logging,
// holds the file's lock for as long as it is open (a second process on the same file would
// keep copies of workflows that the first one changes), and creates or migrates the schema.
// Every statement afterwards runs on the file's worker thread:
//
//   auto file = shared_sqlite_file();
//   auto keys = co_await file->run([](sqlite::Database& db) { return read_keys(db); });
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>

#include "platform/sqlite/worker.hpp"
#include "tulmex_ombrel/storage/storage_unavailable.hpp"

namespace ombrel::storage {

class SqliteFile {
  public:
    // Opens or creates the file and brings its schema to this build's version.
    // StorageUnavailable when it cannot be opened for writing, is locked by another process,
    // is not a database or is damaged, or holds a schema newer than this build knows.
    explicit SqliteFile(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    // Runs the job on the file's thread. A failure of the file rather than of the statement
    // (the disk full or failing, the file gone read-only) throws Unavailable naming the file.
    template <class F>
    boost::asio::awaitable<std::invoke_result_t<F&, sqlite::Database&>> run(F job) {
        try {
            co_return co_await worker_->run(std::move(job));
        } catch (const sqlite::DatabaseError& e) {
            fail_for_now_or_rethrow(e);
        }
    }

  private:
    [[noreturn]] void fail_for_now_or_rethrow(const sqlite::DatabaseError& e) const;

    std::filesystem::path path_;
    std::unique_ptr<sqlite::Worker> worker_;
};

// OMBREL_SQLITE_PATH, or ombrel.sqlite3 in the working directory when unset.
// StorageUnavailable when it is set to the empty text.
std::filesystem::path sqlite_path_from_env();

// The open file for OMBREL_SQLITE_PATH, shared by every store that holds it; opened again once
// the last holder has let it go.
std::shared_ptr<SqliteFile> shared_sqlite_file();

}  // namespace ombrel::storage
