// The process-wide UI store's slot and its three operations.
#include "tulmex_ombrel/storage/ui_store_storage.hpp"

#include "tulmex_ombrel/storage/storage_type.hpp"
#include "tulmex_ombrel/storage/ui_store_memory.hpp"

namespace ombrel::storage {

namespace {

std::shared_ptr<UIStoreStorage> make_store() {
    // Read only when a store is made; memory is the only back end, so every value gives it.
    (void)storage_type_from_env("UI_STORE_STORAGE_TYPE");
    return std::make_shared<InMemoryUIStoreStorage>();
}

}  // namespace

StoreSlot<UIStoreStorage>& ui_store_storage_slot() {
    static StoreSlot<UIStoreStorage> slot(make_store);
    return slot;
}

std::shared_ptr<UIStoreStorage> get_ui_store_storage() {
    return ui_store_storage_slot().get();
}

void reset_ui_store_storage() {
    ui_store_storage_slot().reset();
}

void set_ui_store_storage(std::shared_ptr<UIStoreStorage> storage) {
    ui_store_storage_slot().set(std::move(storage));
}

}  // namespace ombrel::storage
