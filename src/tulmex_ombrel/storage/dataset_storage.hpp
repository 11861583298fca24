#pragma once
// The process-wide data-set store: made on the first get (reading DATASET_STORAGE_TYPE), dropped by
// reset, replaced by set. Plain functions, called on the event loop's thread only.
#include <memory>

#include "tulmex_ombrel/storage/dataset_base.hpp"

namespace ombrel::storage {

std::shared_ptr<DataSetStorage> get_dataset_storage();
// Empties the slot: the next get makes a fresh, empty store. Holders of the old one keep it.
void reset_dataset_storage();
void set_dataset_storage(std::shared_ptr<DataSetStorage> storage);

}  // namespace ombrel::storage
