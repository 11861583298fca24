/*
 * Checks record types declared at run time. RecordType::make fixes the field list and refuses a
 * faulty declaration, validate turns parsed JSON into a Record with defaults filled in, and the
 * getters and set then work on that Record. The first tests share a fixture holding a base type
 * and one derived from it; the others declare their own types. The kind of exception matters
 * throughout: validation errors carry a type code and a field path, ValueError also covers unknown
 * names and bad declarations, and TypeError marks a getter that does not fit the stored value.
 */
#include "platform/record/record.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <limits>

namespace bj = boost::json;
using namespace ombrel::record;

namespace {

// A metadata-like family: a strict base with a timestamp, and a derived record with limits.
struct Metadata : ::testing::Test {
    // The factory supplies created_at when the input lacks it, so the tests can validate an input
    // such as {"score": 0.5} alone.
    RecordTypePtr base = RecordType::make({.name = "NodeMetadataBase",
                                           .fields = {{.name = "created_at",
                                                       .type = timestamp_t(),
                                                       .default_factory = current_time_default()}},
                                           .extra = Extra::forbid});
    std::shared_ptr<const EnumType> kind = std::make_shared<const EnumType>(
        EnumType{.name = "FitKind", .values = {"linear", "kriging"}});
    // Must stay below base and kind: members are initialised in declaration order, and this
    // initialiser reads both. Only score has no default, so each input has to give it.
    RecordTypePtr fit = RecordType::make(
        {.name = "FitMetadata",
         .base = base,
         .fields = {
             {.name = "score", .type = number_t(), .constraints = {.ge = 0, .le = 1}},
             {.name = "kind", .type = enum_of(kind), .default_value = "linear"},
             {.name = "history", .type = list_of(number_t()), .default_value = bj::array{}}}});
};

}  // namespace

// Inherited fields come first, then the type's own in declared order. The subclass relation
// includes the type itself and runs one way only.
TEST_F(Metadata, DerivedFieldsFollowTheBaseAndAncestryFollowsBase) {
    std::vector<std::string> names;
    for (const Field& f : fit->fields()) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"created_at", "score", "kind", "history"}));
    EXPECT_TRUE(fit->is_subclass_of(*base));
    EXPECT_TRUE(fit->is_subclass_of(*fit));
    EXPECT_FALSE(base->is_subclass_of(*fit));
    // Identity, not name, decides.
    auto twin = RecordType::make({.name = "NodeMetadataBase"});
    EXPECT_FALSE(fit->is_subclass_of(*twin));
}

TEST_F(Metadata, RefusedAssignmentKeepsTheOldValue) {
    Record r = fit->validate(bj::parse(R"({"score": 0.5})"));
    // Rows cover a limit, a wrong type, an enumeration, a list element, non-finite numbers and a
    // timestamp. NaN needs its own check because comparisons with it are false, so a test such as
    // value > 1 would not catch it; infinity inside the list shows that elements are checked too.
    struct Case {
        const char* field;
        bj::value value;
        const char* error_type;
    } refused[] = {
        {"score", 1.5, "less_than_equal"},
        {"score", "high", "float_type"},
        {"kind", "cubic", "enum"},
        {"history", bj::array{1, "x"}, "float_type"},
        {"score", std::numeric_limits<double>::quiet_NaN(), "finite_number"},
        {"history", bj::array{std::numeric_limits<double>::infinity()}, "finite_number"},
        {"created_at", "not a time", "datetime_parsing"},
    };
    // Taken once, before the loop, so each refusal is compared with the same whole record and not
    // just with the field that was set.
    bj::object before = r.to_json();
    for (const auto& c : refused) {
        try {
            r.set(c.field, c.value);
            ADD_FAILURE() << c.field << " accepted";
        } catch (const ValidationError& e) {
            // ASSERT rather than EXPECT, since the next line indexes errors()[0] and must not run
            // on an empty list.
            ASSERT_EQ(e.errors().size(), 1u);
            EXPECT_EQ(e.errors()[0].type, c.error_type) << c.field;
            // The title is that of the record's own type, even for created_at, which the base
            // declares.
            EXPECT_EQ(e.title(), "FitMetadata");
        }
        EXPECT_EQ(r.to_json(), before) << c.field;
    }
    EXPECT_THROW(r.set("unknown", 1), ombrel::ValueError);

    r.set("score", 1);  // validated like input: the integer is stored as a number
    // Boost.JSON does not treat the integer 1 and the double 1.0 as equal, so this fails if the
    // integer is stored unconverted.
    EXPECT_EQ(r.get("score"), bj::value(1.0));
    r.set("kind", "kriging");
    EXPECT_EQ(r.get_string("kind"), "kriging");
    std::vector<std::string> order;
    for (const auto& m : r.to_json()) order.emplace_back(m.key());
    // A successful set replaces the value in place and does not move the field to the end.
    EXPECT_EQ(order, (std::vector<std::string>{"created_at", "score", "kind", "history"}));
}

TEST_F(Metadata, DefaultsAreNotSharedBetweenRecords) {
    // Zero is the lower limit itself; ge lets it through.
    Record a = fit->validate(bj::parse(R"({"score": 0})"));
    Record b = fit->validate(bj::parse(R"({"score": 0})"));
    a.set("history", bj::array{0.25});
    EXPECT_EQ(a.get("history"), bj::parse("[0.25]"));
    EXPECT_EQ(b.get("history"), bj::array{});
    // The change to a must reach neither b, nor the default held by the type, nor a record
    // validated later.
    EXPECT_EQ(*fit->find_field("history")->default_value, bj::array{});
    EXPECT_EQ(fit->validate(bj::parse(R"({"score": 0})")).get("history"), bj::array{});
}

// The derived name takes index 0, where the base had it, although extra is declared before it;
// extra goes to the end.
TEST(RecordType, DerivedFieldOfTheSameNameTakesTheBaseFieldsPlace) {
    auto base = RecordType::make(
        {.name = "Base",
         .fields = {{.name = "name", .type = string_t()}, {.name = "size", .type = integer_t()}}});
    auto derived = RecordType::make(
        {.name = "Derived",
         .base = base,
         .fields = {{.name = "extra", .type = boolean_t()},
                    {.name = "name", .type = string_t(), .default_value = "sampler"}}});
    std::vector<std::string> names;
    for (const Field& f : derived->fields()) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"name", "size", "extra"}));
    // Leaving out name is valid only because the derived field adds a default; in the base it is
    // required.
    Record r = derived->validate(bj::parse(R"({"size": 2, "extra": true})"));
    EXPECT_EQ(r.get_string("name"), "sampler");
    // The override works on the derived type's own copy, so the base still has no default.
    EXPECT_EQ(base->fields()[0].default_value, std::nullopt);
}

TEST(RecordType, DeclarationMistakesAreRefused) {
    // Each row has one fault, and make itself must throw, before any record exists. A limit on an
    // optional is judged against the inner type, so max_length on an optional boolean is refused.
    // A default of nullptr is a JSON null, not the absence of a default, and so does not fit a
    // plain string. Defaults must meet the limits as well as the type: 0 fails ge = 1.
    struct Case {
        const char* what;
        RecordType::Definition definition;
    } cases[] = {
        {"no name", {.fields = {{.name = "a", .type = string_t()}}}},
        {"no type", {.name = "T", .fields = {{.name = "a"}}}},
        {"twice",
         {.name = "T",
          .fields = {{.name = "a", .type = string_t()}, {.name = "a", .type = string_t()}}}},
        {"number limit on a string",
         {.name = "T", .fields = {{.name = "a", .type = string_t(), .constraints = {.ge = 1}}}}},
        {"length limit on a boolean",
         {.name = "T",
          .fields =
              {{.name = "a", .type = optional(boolean_t()), .constraints = {.max_length = 1}}}}},
        {"default of the wrong type",
         {.name = "T", .fields = {{.name = "a", .type = string_t(), .default_value = nullptr}}}},
        {"non-finite default",
         {.name = "T",
          .fields = {{.name = "a",
                      .type = number_t(),
                      .default_value = std::numeric_limits<double>::infinity()}}}},
        {"non-finite numbers allowed on a string",
         {.name = "T", .fields = {{.name = "a", .type = string_t(), .allow_non_finite = true}}}},
        // The record decides for its own fields.
        {"non-finite numbers allowed on a list of records",
         {.name = "T",
          .fields = {{.name = "a",
                      .type = list_of(record_of(RecordType::make({.name = "Inner"}))),
                      .allow_non_finite = true}}}},
        {"default outside the limits",
         {.name = "T",
          .fields =
              {{.name = "a", .type = integer_t(), .default_value = 0, .constraints = {.ge = 1}}}}},
    };
    // Not const, because each definition is moved out of its row; a row can be used only once.
    for (auto& c : cases)
        EXPECT_THROW(RecordType::make(std::move(c.definition)), ombrel::ValueError) << c.what;
    EXPECT_THROW(list_of(nullptr), ombrel::ValueError);
    EXPECT_THROW(record_of(nullptr), ombrel::ValueError);
}

TEST(Record, TypedGetters) {
    auto t = RecordType::make(
        {.name = "T",
         .fields = {{.name = "s", .type = string_t()},
                    {.name = "o", .type = optional(string_t()), .default_value = nullptr},
                    {.name = "i", .type = integer_t()},
                    {.name = "b", .type = boolean_t()}}});
    // The input omits o, so it holds its null default, which the getters below read.
    Record r = t->validate(bj::parse(R"({"s": "x", "i": 7, "b": true})"));
    EXPECT_EQ(r.get_string("s"), "x");
    EXPECT_EQ(r.get_optional_string("o"), std::nullopt);
    EXPECT_EQ(r.get_int("i"), 7);
    // An integer may be read as a double, but the integer 7 is not read as a boolean, and a null
    // is not read as a string.
    EXPECT_EQ(r.get_double("i"), 7.0);
    EXPECT_TRUE(r.get_bool("b"));
    EXPECT_THROW(r.get_string("o"), ombrel::TypeError);
    EXPECT_THROW(r.get_int("s"), ombrel::TypeError);
    EXPECT_THROW(r.get_bool("i"), ombrel::TypeError);
    EXPECT_THROW(r.get("missing"), ombrel::ValueError);
    // A default-constructed Record has no fields to look in, and reports it with the same
    // exception as an unknown name.
    EXPECT_THROW(Record().get("s"), ombrel::ValueError);
}

TEST(ValidationError, TextHasOneBlockPerError) {
    auto t = RecordType::make({.name = "NodeConfig",
                               .fields = {{.name = "name", .type = string_t()},
                                          {.name = "tags", .type = list_of(string_t())}}});
    // The heading counts the errors and uses the singular for one. Each block then gives the path,
    // with list positions counted from zero, so the 2 in ["a", 2] is tags.1. An error on the whole
    // input has no path line.
    struct Case {
        const char* input;
        const char* what;
    } cases[] = {
        {R"({"tags": []})",
         "1 validation error for NodeConfig\nname\n  Field required [type=missing]"},
        {R"({"name": 1, "tags": ["a", 2]})",
         "2 validation errors for NodeConfig\nname\n  Input should be a valid string "
         "[type=string_type]\ntags.1\n  Input should be a valid string [type=string_type]"},
        {"[]",
         "1 validation error for NodeConfig\n  Input should be a valid dictionary or instance of "
         "NodeConfig [type=model_type]"},
    };
    for (const auto& c : cases) {
        try {
            t->validate(bj::parse(c.input));
            ADD_FAILURE() << c.input << " accepted";
        } catch (const ombrel::ValueError& e) {
            EXPECT_STREQ(e.what(), c.what);
        }
    }
}
