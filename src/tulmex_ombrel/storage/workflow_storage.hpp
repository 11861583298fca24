#pragma once
// The process-wide workflow store: made on the first get (reading WORKFLOW_STORAGE_TYPE), dropped
// by reset, replaced by set. Plain functions, called on the event loop's thread only.
#include <memory>

#include "tulmex_ombrel/storage/workflow_base.hpp"

namespace ombrel::storage {

std::shared_ptr<WorkflowStorage> get_workflow_storage();
// Empties the slot: the next get makes a fresh, empty store. Holders of the old one keep it.
void reset_workflow_storage();
void set_workflow_storage(std::shared_ptr<WorkflowStorage> storage);

}  // namespace ombrel::storage
