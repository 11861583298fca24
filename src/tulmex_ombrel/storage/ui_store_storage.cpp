#include "tulmex_ombrel/storage/ui_store_storage.hpp"

#include "tulmex_ombrel/storage/storage_type.hpp"
#include "tulmex_ombrel/storage/ui_store_memory.hpp"

namespace ombrel::storage {

namespace {

std::shared_ptr<UIStoreStorage>& slot() {
    static std::shared_ptr<UIStoreStorage> instance;
    return instance;
}

}  // namespace

std::shared_ptr<UIStoreStorage> get_ui_store_storage() {
    auto& instance = slot();
    if (!instance) {
        // Read only when a store is made; memory is the only back end, so every value gives it.
        (void)storage_type_from_env("UI_STORE_STORAGE_TYPE");
        instance = std::make_shared<InMemoryUIStoreStorage>();
    }
    return instance;
}

void reset_ui_store_storage() {
    slot().reset();
}

void set_ui_store_storage(std::shared_ptr<UIStoreStorage> storage) {
    slot() = std::move(storage);
}

}  // namespace ombrel::storage
