#pragma once
// The back ends the store-contract tests run against. Each fixture makes the three stores over
// fresh, empty storage, and can make them again over the same storage, as a restarted service
// would; a further back end is one more entry of store_backends().
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tulmex_ombrel/storage/dataset_base.hpp"
#include "tulmex_ombrel/storage/ui_store_base.hpp"
#include "tulmex_ombrel/storage/workflow_base.hpp"

namespace ombrel::storage::testing {

class StoreFixture {
  public:
    virtual ~StoreFixture() = default;
    virtual UIStoreStorage& ui_store() = 0;
    virtual DataSetStorage& dataset_store() = 0;
    virtual WorkflowStorage& workflow_store() = 0;
    // The same store as held by the fixture, for an engine; let go of it before a reopen.
    virtual std::shared_ptr<WorkflowStorage> shared_workflow_store() = 0;
    // Drops every store it made and opens the same storage again. False for a back end that
    // keeps nothing beyond its objects (the stores then stay as they are).
    virtual bool reopen() = 0;
    // True when reads hand out the very objects that were stored.
    virtual bool keeps_objects() const = 0;
};

struct StoreBackend {
    std::string name;
    std::function<std::unique_ptr<StoreFixture>()> make;
};

// memory, then sqlite (a file in a temporary directory), then postgres (a database of its own
// on the test cluster) when the cluster runs.
const std::vector<StoreBackend>& store_backends();

}  // namespace ombrel::storage::testing
