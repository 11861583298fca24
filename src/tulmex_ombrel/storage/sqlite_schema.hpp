#pragma once
// The tables of the SQLite file, versioned. Version n is reached by running steps 1..n in
// order; a file records the version it is at in schema_version (one row).
#include "platform/sqlite/database.hpp"

namespace ombrel::storage {

// The version this build creates and understands.
int sqlite_schema_version();

// Inside an open transaction: reads the file's version (0 for a new file), refuses a newer one
// (StorageUnavailable naming both versions and the file) and runs the missing steps.
void migrate_sqlite_schema(sqlite::Database& db, const std::string& file_name);

}  // namespace ombrel::storage
