// Opening the SQLite file: what refuses to start, and how it says so.
#include "tulmex_ombrel/storage/sqlite_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/sqlite/database.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "tulmex_ombrel/storage/sqlite_schema.hpp"

namespace ombrel::storage {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

// Gives the refusal's text, or a fixed marker when the file opens. The opened file is closed again
// before returning, so a successful probe leaves no lock behind. Exceptions of other types pass
// through and fail the test.
std::string refusal_of(const std::filesystem::path& path) {
    try {
        SqliteFile file(path);
    } catch (const StorageUnavailable& e) {
        return e.what();
    }
    return "(opened)";
}

TEST(SqliteFile, RefusesFilesItCannotServeWithOneClearLine) {
    ombrel::testing::TempDir dir("ombrel_sqlite_file");
    // A run of x characters lacks the header every SQLite database begins with.
    const auto garbage = dir.write("garbage.sqlite3", std::string(4096, 'x'));
    std::filesystem::create_directory(dir.path() / "a_directory");
    const struct {
        std::filesystem::path path;
        const char* reason;
    } cases[] = {
        {garbage, "not a database or is damaged"},
        {dir.path() / "missing_dir" / "ombrel.sqlite3", "cannot be opened for writing"},
        {dir.path() / "a_directory", "cannot be opened for writing"},
    };
    for (const auto& c : cases) {
        const std::string message = refusal_of(c.path);
        EXPECT_THAT(message, AllOf(HasSubstr("'" + c.path.string() + "'"),
                                   HasSubstr("OMBREL_SQLITE_PATH"), HasSubstr(c.reason)));
        // The message must fit on one line, so that it stays whole as a single log entry.
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST(SqliteFile, AFileHeldByAnotherConnectionOrInstanceIsLocked) {
    ombrel::testing::TempDir dir("ombrel_sqlite_file");
    const auto path = dir.path() / "held.sqlite3";
    {
        SqliteFile first(path);
        // The first holder keeps the file's lock for as long as it is open.
        EXPECT_THAT(refusal_of(path), HasSubstr("locked by another process"));
    }
    // The first holder was destroyed with its block, so the same path opens again.
    EXPECT_EQ(refusal_of(path), "(opened)");
    // A plain connection, not a SqliteFile: its exclusive transaction must lead to the same
    // refusal as another instance holding the file.
    sqlite::Database other(path);
    other.exec("BEGIN EXCLUSIVE");
    EXPECT_THAT(refusal_of(path), HasSubstr("locked by another process"));
    other.exec("ROLLBACK");
}

TEST(SqliteFile, CreatesTheSchemaOnceAndRefusesANewerOne) {
    ombrel::testing::TempDir dir("ombrel_sqlite_file");
    const auto path = dir.path() / "versions.sqlite3";
    { SqliteFile created(path); }
    { SqliteFile again(path); }  // an up-to-date file opens without running a step twice
    {
        // Both earlier SqliteFile objects are gone by now; while one was open, its lock would get
        // in the way of this connection.
        sqlite::Database db(path);
        auto read = db.prepare("SELECT version FROM schema_version");
        ASSERT_TRUE(read.step());
        EXPECT_EQ(read.column_int(0), sqlite_schema_version());
        // A single row shows that the second opening did not record the version again.
        EXPECT_FALSE(read.step());
        // Ends the read before the same table is updated through this connection.
        read.reset();
        // Writes a version one above the known one: were that 3, the file would claim 4 and the
        // message would name both numbers.
        db.prepare("UPDATE schema_version SET version = ?")
            .bind(1, std::int64_t{sqlite_schema_version() + 1})
            .run();
    }
    EXPECT_THAT(refusal_of(path),
                AllOf(HasSubstr("schema version " + std::to_string(sqlite_schema_version() + 1)),
                      HasSubstr("newer than this build knows (" +
                                std::to_string(sqlite_schema_version()) + ")")));
}

TEST(SqliteFile, PathComesFromTheEnvironment) {
    {
        // nullopt stands for a variable that is not set at all, which gives the default, a
        // relative name and so resolved against the working directory.
        ombrel::testing::ScopedEnv unset("OMBREL_SQLITE_PATH", std::nullopt);
        EXPECT_EQ(sqlite_path_from_env(), "ombrel.sqlite3");
    }
    {
        ombrel::testing::ScopedEnv set("OMBREL_SQLITE_PATH", "/srv/state.db");
        EXPECT_EQ(sqlite_path_from_env(), "/srv/state.db");
    }
    ombrel::testing::ScopedEnv empty("OMBREL_SQLITE_PATH", "");
    // Set but empty is an error, unlike unset: it does not fall back to the default name.
    EXPECT_THROW(sqlite_path_from_env(), StorageUnavailable);
}

TEST(SqliteFile, StoresOnOnePathShareOneOpenFile) {
    ombrel::testing::TempDir dir("ombrel_sqlite_file");
    ombrel::testing::ScopedEnv path("OMBREL_SQLITE_PATH", (dir.path() / "shared.db").string());
    // Both calls must return one object, because a second SqliteFile on the same path would be
    // refused as locked.
    auto a = shared_sqlite_file();
    auto b = shared_sqlite_file();
    EXPECT_EQ(a, b);
    // Once these two references are gone the file must close, so whatever does the sharing may not
    // keep it open by itself.
    a.reset();
    b.reset();
    // Let go by every holder, the file is closed and can be opened afresh.
    EXPECT_EQ(refusal_of(dir.path() / "shared.db"), "(opened)");
}

}  // namespace
}  // namespace ombrel::storage
