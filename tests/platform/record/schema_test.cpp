/*
 * Compares the JSON Schema generated from record types with expected JSON written out in the
 * tests. Small helpers build the sample types, and json_schema turns a type into an object whose
 * named enumerations and nested records become references to collected definitions. Boost.JSON
 * compares objects without regard to member order, so where order matters the tests compare key
 * lists or serialized text. The last tests cover field titles, the schema of any fields with
 * listed forms, and arrange, which builds an answer in the order its record declares.
 */
#include "platform/record/record.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace bj = boost::json;
using namespace ombrel::record;

namespace {

// The shape of the node configuration base, declared here as the node framework declares it.
RecordTypePtr node_config() {
    // Only name lacks a default, so it alone is required; description has a default of null, which
    // still counts as one.
    return RecordType::make(
        {.name = "NodeConfig",
         .fields = {
             {.name = "name", .type = string_t(), .description = "Human-readable node name"},
             {.name = "description",
              .type = optional(string_t()),
              .description = "Node description",
              .default_value = nullptr},
             {.name = "cache_enabled",
              .type = boolean_t(),
              .description = "Whether caching is enabled",
              .default_value = true},
             {.name = "auto_execute",
              .type = boolean_t(),
              .description = "Whether to automatically execute the node when inputs are available",
              .default_value = false},
         }});
}

// Returns the keys in the object's own iteration order, which is insertion order here, so that
// order can be checked where == on objects would ignore it.
std::vector<std::string> keys(const bj::object& o) {
    std::vector<std::string> out;
    for (const auto& m : o) out.emplace_back(m.key());
    return out;
}

// One shared object, used both directly and through bounds(), so a schema that meets it twice must
// still define Colour once.
const auto kColour = std::make_shared<const EnumType>(
    EnumType{.name = "Colour", .description = "A paint", .values = {"red", "green"}});

// Each call makes a new type. The nested-record test calls it twice in one declaration and expects
// a single Bounds definition, so equal definitions under one name have to be merged even when the
// type objects differ.
RecordTypePtr bounds() {
    return RecordType::make({.name = "Bounds",
                             .fields = {{.name = "lower", .type = number_t()},
                                        {.name = "colour", .type = enum_of(kColour)}}});
}

}  // namespace

TEST(Schema, NodeConfigGivesTheBaseConfigurationSchema) {
    bj::object schema = node_config()->json_schema();
    // Checked before the lookups below, because operator[] on a non-const object inserts a null
    // for a missing key and would change the list.
    EXPECT_EQ(keys(schema), (std::vector<std::string>{"type", "title", "properties", "required"}));
    EXPECT_EQ(schema["type"], "object");
    EXPECT_EQ(schema["title"], "NodeConfig");
    EXPECT_EQ(schema["required"], bj::parse(R"(["name"])"));
    const bj::object& props = schema["properties"].as_object();
    EXPECT_EQ(keys(props),
              (std::vector<std::string>{"name", "description", "cache_enabled", "auto_execute"}));
    // Ignores the order of properties, which the key check above covers. An optional becomes anyOf
    // with a null branch, and a null default is still written out.
    EXPECT_EQ(bj::value(props), bj::parse(R"({
        "name": {"title": "Name", "type": "string", "description": "Human-readable node name"},
        "description": {"title": "Description",
                        "anyOf": [{"type": "string"}, {"type": "null"}],
                        "default": null, "description": "Node description"},
        "cache_enabled": {"title": "Cache Enabled", "type": "boolean", "default": true,
                          "description": "Whether caching is enabled"},
        "auto_execute": {"title": "Auto Execute", "type": "boolean", "default": false,
                         "description": "Whether to automatically execute the node when inputs are available"}
    })"));
}

TEST(Schema, PlainTypesAndConstraints) {
    // Limits land where they apply: on an optional string they go inside the string branch, not
    // beside anyOf, and max_length on a list becomes maxItems. Whole limits must be written as
    // integers, even on a number field, since Boost.JSON does not hold 2 and 2.0 equal. A default
    // factory has no fixed value to show, so created_at gets no default entry.
    struct Case {
        Field field;
        const char* schema;
    } cases[] = {
        {{.name = "n", .type = integer_t(), .constraints = {.ge = 1, .lt = 10}},
         R"({"title": "N", "type": "integer", "minimum": 1, "exclusiveMaximum": 10})"},
        {{.name = "x", .type = number_t(), .constraints = {.gt = 0.5, .le = 2}},
         R"({"title": "X", "type": "number", "exclusiveMinimum": 0.5, "maximum": 2})"},
        {{.name = "s",
          .type = optional(string_t()),
          .constraints = {.min_length = 1, .max_length = 8}},
         R"({"title": "S", "anyOf": [{"type": "string", "minLength": 1, "maxLength": 8},
                                     {"type": "null"}]})"},
        {{.name = "tags",
          .type = list_of(string_t()),
          .default_value = bj::array{},
          .constraints = {.max_length = 3}},
         R"({"title": "Tags", "type": "array", "items": {"type": "string"}, "maxItems": 3,
             "default": []})"},
        {{.name = "at", .type = timestamp_t()},
         R"({"title": "At", "type": "string", "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]{6})?$"})"},
        {{.name = "config", .type = map_of(any_t())},
         R"({"title": "Config", "type": "object", "additionalProperties": true})"},
        {{.name = "nodes", .type = map_of(map_of(integer_t()))},
         R"({"title": "Nodes", "type": "object",
             "additionalProperties": {"type": "object", "additionalProperties": {"type": "integer"}}})"},
        {{.name = "data", .type = any_t()}, R"({"title": "Data"})"},
        {{.name = "created_at", .type = timestamp_t(), .default_factory = current_time_default()},
         R"({"title": "Created At", "type": "string", "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]{6})?$"})"},
    };
    for (const auto& c : cases) {
        auto t = RecordType::make({.name = "T", .fields = {c.field}});
        bj::object schema = t->json_schema();
        EXPECT_EQ(schema["properties"].at(c.field.name), bj::parse(c.schema)) << c.field.name;
        // Each type has a single field, so when that field is optional to give, the required key
        // must be absent altogether, not an empty array.
        EXPECT_EQ(schema.contains("required"), c.field.is_required()) << c.field.name;
    }
}

// A field that is just a reference, like colour, gets no title of its own, and neither does the
// optional first; the list field bounds keeps its title and puts the reference under items. Colour
// is reached both from the outer record and from inside Bounds, yet is defined once.
TEST(Schema, EnumerationsAndNestedRecordsAreReferences) {
    auto outer = RecordType::make(
        {.name = "Design",
         .description = "One design",
         .fields = {{.name = "colour", .type = enum_of(kColour), .default_value = "red"},
                    {.name = "bounds", .type = list_of(record_of(bounds()))},
                    {.name = "first",
                     .type = optional(record_of(bounds())),
                     .default_value = nullptr}},
         .example = bj::parse(R"({"bounds": []})")});
    bj::object schema = outer->json_schema();
    EXPECT_EQ(bj::value(schema), bj::parse(R"({
        "type": "object", "title": "Design", "description": "One design",
        "properties": {
            "colour": {"$ref": "#/$defs/Colour", "default": "red"},
            "bounds": {"title": "Bounds", "type": "array", "items": {"$ref": "#/$defs/Bounds"}},
            "first": {"anyOf": [{"$ref": "#/$defs/Bounds"}, {"type": "null"}], "default": null}
        },
        "required": ["bounds"],
        "example": {"bounds": []},
        "$defs": {
            "Colour": {"enum": ["red", "green"], "title": "Colour", "description": "A paint",
                       "type": "string"},
            "Bounds": {"type": "object", "title": "Bounds",
                       "properties": {"lower": {"title": "Lower", "type": "number"},
                                      "colour": {"$ref": "#/$defs/Colour"}},
                       "required": ["lower", "colour"]}
        }
    })"));

    // Collected for a components section instead: same definitions, the caller's prefix.
    bj::object defs;
    // With this overload the definitions go into the caller's object instead of a $defs member,
    // and the prefix is put before each name to form the reference.
    bj::object hoisted = outer->json_schema("#/components/schemas/", defs);
    EXPECT_FALSE(hoisted.contains("$defs"));
    EXPECT_EQ(hoisted["properties"].at("colour").at("$ref"), "#/components/schemas/Colour");
    // Colour comes first because the colour field is declared before bounds.
    EXPECT_EQ(keys(defs), (std::vector<std::string>{"Colour", "Bounds"}));
    // The prefix has to reach references inside the collected definitions too, or they would point
    // at a place that does not exist in the caller's document.
    EXPECT_EQ(defs["Bounds"].at("properties").at("colour").at("$ref"),
              "#/components/schemas/Colour");
}

// Both enumerations would claim the key Colour in the definitions, and one reference cannot stand
// for two value lists. Declaring the record succeeds; the clash is reported only when the schema
// is built.
TEST(Schema, TwoDifferentTypesOfOneNameAreRefused) {
    auto other = std::make_shared<const EnumType>(EnumType{.name = "Colour", .values = {"blue"}});
    auto t = RecordType::make({.name = "T",
                               .fields = {{.name = "a", .type = enum_of(kColour)},
                                          {.name = "b", .type = enum_of(other)}}});
    EXPECT_THROW(t->json_schema(), ombrel::ValueError);
}

TEST(Schema, FieldTitles) {
    // Underscores become spaces, a letter that follows a non-letter is capitalised and other
    // letters are lowered. So ID turns into Id, the y in x2y is capitalised because it follows a
    // digit, and a leading underscore leaves a leading space.
    struct Case {
        const char* name;
        const char* title;
    } cases[] = {
        {"cache_enabled", "Cache Enabled"},
        {"name", "Name"},
        {"node_ID", "Node Id"},
        {"x2y", "X2Y"},
        {"_private", " Private"},
        {"total_size_bytes", "Total Size Bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(field_title(c.name), c.title) << c.name;
}

// An any field that shows its forms: each form once, a form that takes anything making the whole
// schema the empty one; validation still takes any value.
TEST(Schema, AnyFieldsShowTheirForms) {
    auto item = RecordType::make({.name = "Item", .fields = {{.name = "id", .type = integer_t()}}});
    // Compares serialized text, so member order counts here, unlike in the object comparisons
    // above. The collected definitions are dropped, as only the reference matters.
    auto shown = [](Type t) {
        bj::object defs;
        return bj::serialize(type_schema(t, "#/d/", defs));
    };
    EXPECT_EQ(shown(any_of({record_of(item), list_of(number_t())})),
              R"({"anyOf":[{"$ref":"#/d/Item"},{"type":"array","items":{"type":"number"}}]})");
    EXPECT_EQ(shown(any_of({string_t()})), R"({"type":"string"})");
    // The repeated string form is shown once, at its first position.
    EXPECT_EQ(shown(any_of({string_t(), boolean_t(), string_t()})),
              R"({"anyOf":[{"type":"string"},{"type":"boolean"}]})");
    EXPECT_EQ(shown(any_of({string_t(), any_t()})), "{}");
    // No forms at all gives the same empty schema as a form that takes anything, not an anyOf with
    // an empty list.
    EXPECT_EQ(shown(any_of({})), "{}");
    auto holder = RecordType::make(
        {.name = "Holder", .fields = {{.name = "v", .type = any_of({record_of(item)})}}});
    EXPECT_EQ(holder->validate(bj::object{{"v", "text"}}).get("v"), "text");
}

// Answers built through their record: field order, defaults, and faults for what the record
// does not say.
TEST(Arrange, PutsMembersInFieldOrderAndRefusesWhatTheRecordLacks) {
    auto answer = RecordType::make(
        {.name = "Answer",
         .fields = {{.name = "id", .type = string_t()},
                    {.name = "note", .type = optional(string_t()), .default_value = nullptr},
                    {.name = "count", .type = integer_t()}}});
    // Given count then id, the result runs id, note, count, with note filled from its null
    // default.
    EXPECT_EQ(bj::serialize(answer->arrange({{"count", 2}, {"id", "a"}})),
              R"({"id":"a","note":null,"count":2})");
    // Fails because count is missing and has no default to fall back on.
    EXPECT_THROW(answer->arrange({{"id", "a"}}), ombrel::ValueError);
    // Both required members are present, so the undeclared extra is the sole cause of the refusal.
    EXPECT_THROW(answer->arrange({{"id", "a"}, {"count", 1}, {"extra", 1}}), ombrel::ValueError);
}
