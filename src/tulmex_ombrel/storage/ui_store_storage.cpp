// The process-wide UI store's slot and its three operations.
#include "tulmex_ombrel/storage/ui_store_storage.hpp"

#include "tulmex_ombrel/storage/storage_type.hpp"
#include "tulmex_ombrel/storage/ui_store_memory.hpp"
#include "tulmex_ombrel/storage/ui_store_postgres.hpp"
#include "tulmex_ombrel/storage/ui_store_sqlite.hpp"

namespace ombrel::storage {

namespace {

// Read when a store is made; memory first, the fallback.
std::span<const Backend<UIStoreStorage>> ui_store_backends() {
    // Static because the returned span points into it. Only the chosen row's maker is called, so
    // the SQLite file and the PostgreSQL database stay unopened unless selected.
    static const Backend<UIStoreStorage> table[] = {
        {"memory", [] { return std::make_shared<InMemoryUIStoreStorage>(); }},
        {"sqlite", [] { return std::make_shared<SqliteUIStoreStorage>(shared_sqlite_file()); }},
        {"postgres",
         [] { return std::make_shared<PostgresUIStoreStorage>(shared_postgres_database()); }},
    };
    return table;
}

std::shared_ptr<UIStoreStorage> make_ui_store() {
    return select_store<UIStoreStorage>("UI_STORE_STORAGE_TYPE", ui_store_backends());
}

}  // namespace

StoreSlot<UIStoreStorage>& ui_store_storage_slot() {
    // Holds just the maker at first; when the maker throws, the slot stays empty and the next get
    // tries again.
    static StoreSlot<UIStoreStorage> slot(make_ui_store);
    return slot;
}

std::shared_ptr<UIStoreStorage> get_ui_store_storage() {
    return ui_store_storage_slot().get();
}

void reset_ui_store_storage() {
    // Drops only the slot's reference: texts in memory go with their last holder, while rows in a
    // database remain.
    ui_store_storage_slot().reset();
}

void set_ui_store_storage(std::shared_ptr<UIStoreStorage> storage) {
    // A store set here is returned without reading the variable; setting null has the effect of a
    // reset.
    ui_store_storage_slot().set(std::move(storage));
}

}  // namespace ombrel::storage
