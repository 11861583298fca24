#pragma once
// The workflow store's interface. It is declared with the engine that uses it
// (workflow/workflow_store.hpp), so the dependency runs from storage to workflow only; this
// module names it among the other stores' interfaces.
#include "tulmex_ombrel/storage/storage_stats.hpp"
#include "tulmex_ombrel/workflow/workflow_store.hpp"

namespace ombrel::storage {

using workflow::WorkflowStorage;

}  // namespace ombrel::storage
