#include "tulmex_ombrel/storage/dataset_storage.hpp"

#include "tulmex_ombrel/storage/dataset_memory.hpp"
#include "tulmex_ombrel/storage/storage_type.hpp"

namespace ombrel::storage {

namespace {

std::shared_ptr<DataSetStorage>& slot() {
    static std::shared_ptr<DataSetStorage> instance;
    return instance;
}

}  // namespace

std::shared_ptr<DataSetStorage> get_dataset_storage() {
    auto& instance = slot();
    if (!instance) {
        // Read only when a store is made; memory is the only back end, so every value gives it.
        (void)storage_type_from_env("DATASET_STORAGE_TYPE");
        instance = std::make_shared<InMemoryDataSetStorage>();
    }
    return instance;
}

void reset_dataset_storage() {
    slot().reset();
}

void set_dataset_storage(std::shared_ptr<DataSetStorage> storage) {
    slot() = std::move(storage);
}

}  // namespace ombrel::storage
