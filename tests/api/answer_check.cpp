// Linked into every API test: each answer that the tests' HTTP clients receive is compared with
// the API document of the server that gave it, and each difference fails the running test.
#include <gtest/gtest.h>

#include "http_test_client.hpp"

namespace {

const bool installed = [] {
    ombrel::testing::HttpTestClient::check_answers_against_document(
        [](const std::string& failure) { ADD_FAILURE() << "API document: " << failure; });
    return true;
}();

}  // namespace
