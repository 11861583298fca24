// The process-wide data-set store's slot and its three operations.
#include "tulmex_ombrel/storage/dataset_storage.hpp"

#include "tulmex_ombrel/storage/dataset_memory.hpp"
#include "tulmex_ombrel/storage/dataset_postgres.hpp"
#include "tulmex_ombrel/storage/dataset_sqlite.hpp"
#include "tulmex_ombrel/storage/storage_type.hpp"

namespace ombrel::storage {

namespace {

// Read when a store is made; memory first, the fallback.
std::span<const Backend<DataSetStorage>> dataset_backends() {
    static const Backend<DataSetStorage> table[] = {
        {"memory", [] { return std::make_shared<InMemoryDataSetStorage>(); }},
        {"sqlite", [] { return std::make_shared<SqliteDataSetStorage>(shared_sqlite_file()); }},
        {"postgres",
         [] { return std::make_shared<PostgresDataSetStorage>(shared_postgres_database()); }},
    };
    return table;
}

std::shared_ptr<DataSetStorage> make_dataset_store() {
    return select_store<DataSetStorage>("DATASET_STORAGE_TYPE", dataset_backends());
}

}  // namespace

StoreSlot<DataSetStorage>& dataset_storage_slot() {
    static StoreSlot<DataSetStorage> slot(make_dataset_store);
    return slot;
}

std::shared_ptr<DataSetStorage> get_dataset_storage() {
    return dataset_storage_slot().get();
}

void reset_dataset_storage() {
    dataset_storage_slot().reset();
}

void set_dataset_storage(std::shared_ptr<DataSetStorage> storage) {
    dataset_storage_slot().set(std::move(storage));
}

}  // namespace ombrel::storage
