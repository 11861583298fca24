#pragma once
// Where the throw-away cluster of the pg_cluster test fixture is (tests/CMakeLists.txt).
#include <cstdlib>
#include <fstream>
#include <string>

namespace ombrel::testing {

// The cluster's URL, from the file named by OMBREL_TEST_PG_URL_FILE; empty when there is none,
// and the test should skip.
inline std::string pg_cluster_url() {
    const char* file = std::getenv("OMBREL_TEST_PG_URL_FILE");
    if (!file) return {};
    std::ifstream in(file);
    std::string url;
    std::getline(in, url);
    return url;
}

// The same cluster's URL for another database, e.g. one a test makes for itself so that other
// tests' tables and sessions stay apart from its own.
inline std::string pg_database_url(const std::string& cluster_url, const std::string& database) {
    return cluster_url.substr(0, cluster_url.rfind('/') + 1) + database;
}

}  // namespace ombrel::testing
