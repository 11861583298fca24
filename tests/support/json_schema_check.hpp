#pragma once
// A JSON Schema check of the subset the service's API document uses, for tests that compare real
// answers with what the document declares.
//
//   std::vector<std::string> failures;
//   check_schema(answer, schema, document, failures);  // "$ref"s resolve inside `document`
//   EXPECT_TRUE(failures.empty());
//
// Keywords: type (one or a list), enum, const, properties, required, additionalProperties
// (boolean or schema), items, minItems, maxItems, minLength, maxLength (code points), pattern
// (ECMAScript, unanchored), minimum, maximum, exclusiveMinimum, exclusiveMaximum, oneOf (exactly
// one), anyOf, allOf, not, and "$ref" to a JSON pointer inside the root ("#/components/..."),
// beside other keywords as OpenAPI 3.1 allows. Boolean schemas are taken as such. Annotations
// (title, description, default, example, format, discriminator) check nothing. A keyword outside
// the subset is a failure of its own, so a schema is never passed by being misunderstood.
// Numbers compare by value: 1 and 1.0 are equal, and "integer" takes a float without a fraction.
#include <boost/json/value.hpp>
#include <string>
#include <vector>

namespace ombrel::testing {

// Appends one line per failure: where in `value` (a JSON pointer, "" for the whole) and what.
void check_schema(const boost::json::value& value, const boost::json::value& schema,
                  const boost::json::value& root, std::vector<std::string>& failures);

}  // namespace ombrel::testing
