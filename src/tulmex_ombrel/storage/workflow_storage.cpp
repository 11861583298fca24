// The process-wide workflow store's slot and its three operations.
#include "tulmex_ombrel/storage/workflow_storage.hpp"

#include "tulmex_ombrel/storage/storage_type.hpp"
#include "tulmex_ombrel/storage/workflow_memory.hpp"

namespace ombrel::storage {

namespace {

std::shared_ptr<WorkflowStorage> make_store() {
    // Read only when a store is made; memory is the only back end, so every value gives it.
    (void)storage_type_from_env("WORKFLOW_STORAGE_TYPE");
    return std::make_shared<InMemoryWorkflowStorage>();
}

}  // namespace

StoreSlot<WorkflowStorage>& workflow_storage_slot() {
    static StoreSlot<WorkflowStorage> slot(make_store);
    return slot;
}

std::shared_ptr<WorkflowStorage> get_workflow_storage() {
    return workflow_storage_slot().get();
}

void reset_workflow_storage() {
    workflow_storage_slot().reset();
}

void set_workflow_storage(std::shared_ptr<WorkflowStorage> storage) {
    workflow_storage_slot().set(std::move(storage));
}

}  // namespace ombrel::storage
