#pragma once
// The process-wide data-set store: its slot (made on the first get, reading DATASET_STORAGE_TYPE)
// and the get, reset and set operations over it.
#include <memory>

#include "tulmex_ombrel/storage/dataset_base.hpp"
#include "tulmex_ombrel/storage/store_slot.hpp"

namespace ombrel::storage {

StoreSlot<DataSetStorage>& dataset_storage_slot();

std::shared_ptr<DataSetStorage> get_dataset_storage();
// Empties the slot: the next get makes a fresh, empty store. Holders of the old one keep it.
void reset_dataset_storage();
void set_dataset_storage(std::shared_ptr<DataSetStorage> storage);

}  // namespace ombrel::storage
