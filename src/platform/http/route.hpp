#pragma once
// The declaration of one operation: method, path template, parameters, body record, handler and
// what the API documentation says about it. Route groups gather routes under a prefix and a tag.
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/failure.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/record/record.hpp"

namespace ombrel::http {

enum class ParamLocation { PATH, QUERY };

enum class ParamType {
    STRING,
    INTEGER,
    NUMBER,
    BOOLEAN,      // true/false, 1/0, yes/no, on/off in any case
    ENUMERATION,  // one of enum_type->values, case-sensitive
    STRING_LIST,  // query only, repeatable: tags=a&tags=b
};

struct ParamDecl {
    std::string name{};
    ParamLocation location = ParamLocation::QUERY;
    ParamType type = ParamType::STRING;
    // Path parameters are always required. A query parameter without a default and not
    // required is simply absent from Request::params when not given.
    bool required = false;
    std::optional<boost::json::value> default_value{};
    std::string description{};
    record::EnumTypePtr enum_type{};  // ENUMERATION: values, and the name of its schema
};

// What the success answer holds, for the API documentation: the record or type through which
// the handler builds it.
struct ResponseDoc {
    enum class Kind { NONE, RECORD, RECORD_LIST, TYPE };
    Kind kind = Kind::NONE;
    record::RecordTypePtr record{};  // RECORD, RECORD_LIST
    record::Type type{};             // TYPE: e.g. a map of lists, or any_of two records
    std::string description = "Successful Response";
    std::string content_type = "application/json";

    static ResponseDoc of(record::RecordTypePtr r) { return {Kind::RECORD, std::move(r), {}}; }
    static ResponseDoc list_of(record::RecordTypePtr r) {
        return {Kind::RECORD_LIST, std::move(r), {}};
    }
    static ResponseDoc of_type(record::Type t) { return {Kind::TYPE, nullptr, std::move(t)}; }
};

// What the API document shows as a request body in place of the body record, for a body that
// validation takes more loosely than the forms it documents (a node's configuration, whose
// record depends on the node type named beside it): one of the variants, told apart by the
// member `discriminator`, an enumeration of one value in each variant; without a discriminator,
// any of them.
struct BodyDoc {
    std::vector<record::RecordTypePtr> variants{};
    std::string discriminator{};
};

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

struct Route {
    std::string method{};     // "GET", "POST", ... (a GET route also answers HEAD)
    std::string path{};       // template: "/{workflow_id}/nodes"; {x} is one non-empty segment
    std::string operation{};  // snake_case operation name
    // The document's operationId; empty: made from the operation, the path and the method.
    std::string operation_id{};
    std::string summary{};  // empty: made from the operation name
    std::string description{};
    std::vector<std::string> tags{};
    std::vector<ParamDecl> params{};  // path parameters not declared here are strings
    record::RecordTypePtr body{};     // a JSON body validated into Request::body_record
    // A body taken as sent (Request::body, never parsed), published under this media type as
    // bytes; for routes without a body record.
    std::string raw_body_type{};
    BodyDoc body_doc{};  // no variants: the document shows `body`
    ResponseDoc response{};
    int status = 200;  // success status; used when the handler answers with status 0
    bool include_in_schema = true;
    Handler handler{};
    FailureTable failures{};  // how the handler's errors are answered, after the group's
    // The handler reads nothing that other handlers change (a constant, the API document, a
    // page), so it may answer on the connection's own I/O thread; every other handler runs on
    // the state loop (Application::handle).
    bool stateless = false;
};

// "create_workflow" -> "Create Workflow".
std::string operation_summary(std::string_view operation);

class RouteGroup {
  public:
    explicit RouteGroup(std::string prefix = "", std::string tag = "", FailureTable failures = {});
    // Prefixes the path, adds the group's tag in front of the route's own, puts the group's
    // failure table before the route's own and keeps the order.
    RouteGroup& add(Route route);
    const std::string& prefix() const { return prefix_; }
    const std::string& tag() const { return tag_; }
    const std::vector<Route>& routes() const { return routes_; }

  private:
    std::string prefix_;
    std::string tag_;
    FailureTable failures_;
    std::vector<Route> routes_;
};

}  // namespace ombrel::http
