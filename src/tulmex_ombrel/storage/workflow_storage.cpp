#include "tulmex_ombrel/storage/workflow_storage.hpp"

#include "tulmex_ombrel/storage/storage_type.hpp"
#include "tulmex_ombrel/storage/workflow_memory.hpp"

namespace ombrel::storage {

namespace {

std::shared_ptr<WorkflowStorage>& slot() {
    static std::shared_ptr<WorkflowStorage> instance;
    return instance;
}

}  // namespace

std::shared_ptr<WorkflowStorage> get_workflow_storage() {
    auto& instance = slot();
    if (!instance) {
        // Read only when a store is made; memory is the only back end, so every value gives it.
        (void)storage_type_from_env("WORKFLOW_STORAGE_TYPE");
        instance = std::make_shared<InMemoryWorkflowStorage>();
    }
    return instance;
}

void reset_workflow_storage() {
    slot().reset();
}

void set_workflow_storage(std::shared_ptr<WorkflowStorage> storage) {
    slot() = std::move(storage);
}

}  // namespace ombrel::storage
