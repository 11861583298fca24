// The check that every API test's answers go through: a check that passes what it should refuse
// would hide every lie of the document.
#include "api_document_check.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "json_schema_check.hpp"

namespace ombrel::testing {
namespace {

namespace bj = boost::json;

// The document against which the "$ref" cases are resolved. It defines Error and Stamp only, so
// the reference to Missing has no target and must be refused. Stamp's pattern is anchored at both
// ends, which is why a trailing Z fails.
bj::value root() {
    return bj::parse(R"({"components": {"schemas": {
        "Error": {"type": "object", "properties": {"detail": {"type": "string"}},
                  "required": ["detail"]},
        "Stamp": {"type": "string", "pattern": "^[0-9]{4}-[0-9]{2}$"}}}})");
}

TEST(JsonSchemaCheck, TheSubsetTheDocumentUses) {
    // Schema and value are both JSON text, hence the doubled quotes around string values; fits is
    // the verdict expected from check_schema.
    struct Case {
        const char* schema;
        const char* value;
        bool fits;
    };
    // Most keywords come with a value that must fail, since a check that accepts too much would go
    // unnoticed elsewhere. Numbers compare by value, so 1.0 is found in an enum that holds 1. The
    // two accented letters take four bytes in UTF-8 but count as two against maxLength.
    const Case cases[] = {
        {R"({"type": "integer"})", "3", true},
        {R"({"type": "integer"})", "3.0", true},  // integral float, as JSON Schema counts
        {R"({"type": "integer"})", "3.5", false},
        {R"({"type": "number"})", "3", true},
        {R"({"type": ["string", "null"]})", "null", true},
        {R"({"type": ["string", "null"]})", "1", false},
        {R"({"enum": [1, "a"]})", "1.0", true},
        {R"({"enum": [1, "a"]})", "\"b\"", false},
        {R"({"const": "healthy"})", "\"healthy\"", true},
        {R"({"const": "healthy"})", "\"ill\"", false},
        {R"({"type": "object", "required": ["a"]})", "{}", false},
        {R"({"type": "object", "properties": {"a": {"type": "string"}}})", R"({"a": 1})", false},
        {R"({"type": "object", "properties": {"a": {}}, "additionalProperties": false})",
         R"({"a": 1, "b": 2})", false},
        {R"({"type": "object", "additionalProperties": {"type": "integer"}})", R"({"x": 1})", true},
        {R"({"type": "object", "additionalProperties": {"type": "integer"}})", R"({"x": "1"})",
         false},
        {R"({"type": "array", "items": {"type": "string"}})", R"(["a", 2])", false},
        {R"({"type": "array", "minItems": 1})", "[]", false},
        {R"({"anyOf": [{"type": "number"}, {"type": "null"}]})", "null", true},
        {R"({"anyOf": [{"type": "number"}, {"type": "null"}]})", "\"x\"", false},
        {R"({"oneOf": [{"type": "number"}, {"type": "integer"}]})", "1", false},  // two fit
        {R"({"oneOf": [{"type": "number"}, {"type": "string"}]})", "1", true},
        {R"({"allOf": [{"minimum": 0}, {"maximum": 1}]})", "2", false},
        {R"({"not": {"type": "null"}})", "null", false},
        {R"({"$ref": "#/components/schemas/Error"})", R"({"detail": "x"})", true},
        {R"({"$ref": "#/components/schemas/Error"})", R"({"detail": ["x"]})", false},
        {R"({"$ref": "#/components/schemas/Missing"})", "{}", false},
        {R"({"$ref": "#/components/schemas/Stamp"})", "\"2026-12\"", true},
        {R"({"$ref": "#/components/schemas/Stamp"})", "\"2026-12Z\"", false},
        {R"({"pattern": "b"})", "\"abc\"", true},                             // unanchored
        {R"({"type": "string", "maxLength": 2})", "\"\u00e9\u00e9\"", true},  // code points
        {R"({"exclusiveMinimum": 0})", "0", false},
        {R"({"title": "T", "description": "d", "example": 1, "format": "x"})", "true", true},
        {R"({"uniqueItems": true})", "[]", false},  // outside the subset: never passed blindly
        {"true", "{}", true},
        {"false", "{}", false},
    };
    const bj::value doc = root();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.schema) + " with " + c.value);
        // A fresh list for each case, because an empty list is what counts as a fit; a failure
        // left from an earlier case would spoil the next verdict.
        std::vector<std::string> failures;
        check_schema(bj::parse(c.value), bj::parse(c.schema), doc, failures);
        // The first failure is printed only if there is one: a value wrongly accepted leaves the
        // list empty, and front() on an empty vector is undefined.
        EXPECT_EQ(failures.empty(), c.fits) << (failures.empty() ? "" : failures.front());
    }
}

// Builds a received answer by hand. An empty content type leaves the header out altogether, which
// the 204 and 307 cases use for answers without a body.
HttpResult answer(int status, std::string body, std::string content_type = "application/json") {
    HttpResult r;
    r.status = status;
    r.body = std::move(body);
    if (!content_type.empty()) r.headers.emplace_back("Content-Type", std::move(content_type));
    return r;
}

TEST(ApiDocumentCheck, AnswersAreComparedWithTheirOperation) {
    // The order of the paths matters: "/items/{id}" stands before "/items/special" and also
    // matches it, so the second path is never chosen. 404 is declared by itself and through 4XX,
    // 401 only through the range, and 500 only as text/plain.
    ApiDocument doc(bj::parse(R"({"paths": {
        "/items/{id}": {"get": {"responses": {
            "200": {"content": {"application/json": {"schema": {"type": "object",
                    "required": ["id"], "properties": {"id": {"type": "string"}}}}}},
            "404": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}},
            "500": {"content": {"text/plain": {"schema": {"type": "string"}}}},
            "4XX": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}}}},
          "delete": {"responses": {"204": {"description": "gone"}}}},
        "/items/special": {"get": {"responses": {"200": {"description": "never reached"}}}}},
        "components": {"schemas": {"Error": {"type": "object", "required": ["detail"],
            "properties": {"detail": {"type": "string"}}}}}})"));
    // The target is written as a client sends it, with query and percent escapes, so the check
    // itself has to strip and decode before it looks for a path.
    struct Case {
        const char* method;
        const char* target;
        HttpResult result;
        bool fits;
    };
    // The cases vary one thing at a time: body, status, media type, method, path. "text/plain;
    // charset=utf-8" has to match the declared "text/plain", so parameters of the media type do
    // not count. HEAD passes with an empty body although the GET schema asks for an object, and a
    // 204 declared without content must not carry "{}".
    const Case cases[] = {
        {"GET", "/items/a?x=1", answer(200, R"({"id": "a"})"), true},
        {"GET", "/items/a", answer(200, R"({"id": 1})"), false},
        {"GET", "/items/a", answer(200, "not json"), false},
        {"GET", "/items/a", answer(404, R"({"detail": "no"})"), true},
        {"GET", "/items/a", answer(404, R"({"detail": ["no"]})"), false},
        {"GET", "/items/a", answer(401, R"({"detail": "no"})"), true},   // in the range 4XX
        {"GET", "/items/a", answer(503, R"({"detail": "no"})"), false},  // undeclared status
        {"GET", "/items/a", answer(500, "Internal Server Error", "text/plain; charset=utf-8"),
         true},
        {"GET", "/items/a", answer(500, R"({"detail": "x"})"), false},  // undeclared media
        {"HEAD", "/items/a", answer(200, "", "application/json"), true},
        {"DELETE", "/items/a", answer(204, "", ""), true},
        {"DELETE", "/items/a", answer(204, "{}"), false},
        // The first matching path takes the request, as the server's routes do.
        {"GET", "/items/special", answer(200, R"({"id": "special"})"), true},
        // No operation: not checked.
        {"PUT", "/items/a", answer(405, "x", "text/html"), true},
        {"GET", "/items/", answer(307, "", ""), true},
        {"GET", "/elsewhere", answer(404, "x"), true},
        {"GET", "/items/a%2Fb", answer(404, "x"), true},  // decoded, two segments: no route
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.result.body);
        // An empty list stands for two things, an answer that fits and a request that no operation
        // covers, so the unchecked cases are marked as fitting too.
        const auto failures = doc.check(c.method, c.target, c.result);
        EXPECT_EQ(failures.empty(), c.fits) << (failures.empty() ? "" : failures.front());
    }
    // These calls show which operation was chosen, which the empty lists above cannot tell. The
    // name is the method with the path template, not the requested path.
    EXPECT_EQ(doc.operation_of("GET", "/items/special"), "GET /items/{id}");
    // The path is known but declares no POST, so there is no operation.
    EXPECT_EQ(doc.operation_of("POST", "/items/a"), std::nullopt);
    // "%41" decodes to "A", still a single segment, so the template matches, unlike "a%2Fb" above,
    // which becomes two.
    EXPECT_EQ(doc.operation_of("GET", "/items/%41"), "GET /items/{id}");
}

}  // namespace
}  // namespace ombrel::testing
