// The process-wide data-set store's slot and its three operations.
#include "tulmex_ombrel/storage/dataset_storage.hpp"

#include "tulmex_ombrel/storage/dataset_memory.hpp"
#include "tulmex_ombrel/storage/storage_type.hpp"

namespace ombrel::storage {

namespace {

std::shared_ptr<DataSetStorage> make_store() {
    // Read only when a store is made; memory is the only back end, so every value gives it.
    (void)storage_type_from_env("DATASET_STORAGE_TYPE");
    return std::make_shared<InMemoryDataSetStorage>();
}

}  // namespace

StoreSlot<DataSetStorage>& dataset_storage_slot() {
    static StoreSlot<DataSetStorage> slot(make_store);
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
