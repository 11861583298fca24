#pragma once
// Stores over a fresh database of the test cluster (the pg_cluster fixture of CTest), made for
// one fixture and dropped after it.
#include <memory>
#include <string>

namespace ombrel::storage::testing {

class StoreFixture;

// The cluster's URL, empty when the test runs without the cluster.
std::string test_cluster_url();

// A fixture over a new database on the cluster; needs a non-empty test_cluster_url().
std::unique_ptr<StoreFixture> make_postgres_fixture();

}  // namespace ombrel::storage::testing
