#pragma once
// The process-wide workflow store: its slot (made on the first get, reading WORKFLOW_STORAGE_TYPE)
// and the get, reset and set operations over it.
#include <memory>

#include "tulmex_ombrel/storage/store_slot.hpp"
#include "tulmex_ombrel/storage/workflow_base.hpp"

namespace ombrel::storage {

StoreSlot<WorkflowStorage>& workflow_storage_slot();

std::shared_ptr<WorkflowStorage> get_workflow_storage();
// Empties the slot: the next get makes a fresh, empty store. Holders of the old one keep it.
void reset_workflow_storage();
void set_workflow_storage(std::shared_ptr<WorkflowStorage> storage);

}  // namespace ombrel::storage
