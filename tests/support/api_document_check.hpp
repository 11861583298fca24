#pragma once
// Compares a real answer with what an OpenAPI document declares for the operation that took it:
// the status must be declared, the answer's media type must be one the status declares (none
// when it declares no content), and a JSON body must fit the declared schema.
//
//   ApiDocument doc(client.get("/openapi.json").json());
//   for (const std::string& failure : doc.check("GET", "/workflows/x", answer)) ...
//
// A request that no operation of the document serves (an unknown path, a method the path lacks,
// a trailing-slash redirect, the documentation pages) is not checked: it reaches no operation.
#include <boost/json/value.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "http_test_client.hpp"

namespace ombrel::testing {

class ApiDocument {
  public:
    explicit ApiDocument(boost::json::value document);

    // The operation ("GET /workflows/{workflow_id}") that serves the request, or nothing. Paths
    // are matched percent-decoded and in the document's order, as the server matches routes.
    std::optional<std::string> operation_of(std::string_view method, std::string_view target) const;
    // One line per way in which the answer differs from the document; empty when it fits.
    std::vector<std::string> check(std::string_view method, std::string_view target,
                                   const HttpResult& answer) const;

  private:
    const boost::json::object* find_operation(std::string_view method, std::string_view target,
                                              std::string* path_out) const;
    boost::json::value document_;
};

}  // namespace ombrel::testing
