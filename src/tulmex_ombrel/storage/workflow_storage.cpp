// The process-wide workflow store's slot and its three operations.
#include "tulmex_ombrel/storage/workflow_storage.hpp"

#include "tulmex_ombrel/storage/storage_type.hpp"
#include "tulmex_ombrel/storage/workflow_memory.hpp"
#include "tulmex_ombrel/storage/workflow_postgres.hpp"
#include "tulmex_ombrel/storage/workflow_sqlite.hpp"

namespace ombrel::storage {

namespace {

// Read when a store is made; memory first, the fallback.
std::span<const Backend<WorkflowStorage>> workflow_backends() {
    static const Backend<WorkflowStorage> table[] = {
        {"memory", [] { return std::make_shared<InMemoryWorkflowStorage>(); }},
        {"sqlite", [] { return std::make_shared<SqliteWorkflowStorage>(shared_sqlite_file()); }},
        // Hears other instances' changes; the application's stop hook ends the listener.
        {"postgres",
         [] {
             return std::make_shared<PostgresWorkflowStorage>(shared_postgres_database(), true);
         }},
    };
    return table;
}

std::shared_ptr<WorkflowStorage> make_workflow_store() {
    return select_store<WorkflowStorage>("WORKFLOW_STORAGE_TYPE", workflow_backends());
}

}  // namespace

StoreSlot<WorkflowStorage>& workflow_storage_slot() {
    static StoreSlot<WorkflowStorage> slot(make_workflow_store);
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
