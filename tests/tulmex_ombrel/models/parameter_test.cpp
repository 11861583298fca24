/*
 * Covers the parameter model: the names of the two types, the ParameterRegistry that numbers and
 * stores parameters, and the text and record forms of a Parameter. A registry assigns an id on
 * each add, and the lookups then return the stored record itself, so an edit through the pointer
 * changes what later queries answer. Queries that find nothing return null, false or an empty
 * optional instead of throwing. Tests rely on ids following the order of the add calls.
 */
#include "tulmex_ombrel/models/parameter_registry.hpp"

#include <gtest/gtest.h>

#include "platform/support/error.hpp"

using namespace ombrel::models;
using Ids = std::vector<std::int64_t>;

// Parsing is case-sensitive: "evaluation" is accepted, "Evaluation" throws.
TEST(ParameterType, StringValuesRoundTrip) {
    for (auto t : {ParameterType::DESIGN_VARIABLE, ParameterType::EVALUATION})
        EXPECT_EQ(parse_parameter_type(to_string(t)), t);
    EXPECT_EQ(to_string(ParameterType::DESIGN_VARIABLE), "design_variable");
    EXPECT_EQ(to_string(ParameterType::EVALUATION), "evaluation");
    EXPECT_THROW(parse_parameter_type("Evaluation"), ombrel::ValueError);
}

TEST(ParameterRegistry, HandsOutIdsFromOneInInsertionOrder) {
    ParameterRegistry reg;
    EXPECT_EQ(reg.add_parameter("a", ParameterType::DESIGN_VARIABLE), 1);
    EXPECT_EQ(reg.add_parameter("b", ParameterType::EVALUATION), 2);
    EXPECT_EQ(reg.add_parameter("c", ParameterType::EVALUATION), 3);
    // After three adds the next id is 4. Counting starts at 1, which leaves 0 free for the design
    // id column of a data set.
    EXPECT_EQ(reg.next_id(), 4);
    Ids order;
    for (const auto& e : reg.parameters()) order.push_back(e.id);
    EXPECT_EQ(order, (Ids{1, 2, 3}));
}

TEST(ParameterRegistry, AddParameterStoresEveryArgument) {
    ParameterRegistry reg;
    // An objective flag on a design variable is stored as given; it is the id queries that ignore
    // it.
    auto id = reg.add_parameter("span", ParameterType::DESIGN_VARIABLE,
                                {.lower_bound = 0.5,
                                 .upper_bound = 2.0,
                                 .unit = "m",
                                 .description = "wing span",
                                 .is_objective = true,
                                 .metadata = {{"source", "tool"}},
                                 .tulmex_dbid = 42});
    const Parameter* p = reg.get_parameter(id);
    // Stops the test here on a null result, before the lines below dereference it.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, "span");
    EXPECT_EQ(p->lower_bound, 0.5);
    EXPECT_EQ(p->upper_bound, 2.0);
    EXPECT_EQ(p->unit, "m");
    EXPECT_EQ(p->description, "wing span");
    EXPECT_TRUE(p->is_objective);
    EXPECT_FALSE(p->is_constraint);
    EXPECT_EQ(p->tulmex_dbid, 42);
    EXPECT_EQ(p->metadata.at("source"), "tool");
    // A parameter without metadata has its own, empty map.
    EXPECT_TRUE(
        reg.get_parameter(reg.add_parameter("x", ParameterType::EVALUATION))->metadata.empty());
}

// Neither names nor tulmex_dbid values have to be unique; the record added first wins. Comparing
// pointers shows that each lookup reaches record 1 itself, since both records have equal content.
TEST(ParameterRegistry, LookupsFindTheFirstOfDuplicates) {
    ParameterRegistry reg;
    reg.add_parameter("drag", ParameterType::EVALUATION, {.tulmex_dbid = 7});
    reg.add_parameter("drag", ParameterType::EVALUATION, {.tulmex_dbid = 7});
    EXPECT_EQ(reg.get_parameter_by_name("drag"), reg.get_parameter(1));
    EXPECT_EQ(reg.get_parameter_by_name("Drag"), nullptr);  // exact, case-sensitive
    auto found = reg.get_parameter_by_tulmex_dbid(7);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->first, 1);
    EXPECT_EQ(found->second, reg.get_parameter(1));
    EXPECT_FALSE(reg.get_parameter_by_tulmex_dbid(8).has_value());
}

TEST(ParameterRegistry, IdZeroAndUnknownIdsNameNothing) {
    ParameterRegistry reg;
    reg.add_parameter("v", ParameterType::DESIGN_VARIABLE);
    reg.add_parameter("e", ParameterType::EVALUATION);
    // With ids 1 and 2 in use, these are the value just below the range, the one just above it and
    // a negative one, where a lookup by position could run out of bounds.
    for (std::int64_t id : {0, 3, -1}) {
        EXPECT_EQ(reg.get_parameter(id), nullptr) << id;
        EXPECT_EQ(reg.share_parameter(id), nullptr) << id;
        EXPECT_FALSE(reg.is_variable(id)) << id;
        EXPECT_FALSE(reg.is_evaluation(id)) << id;
    }
    EXPECT_TRUE(reg.is_variable(1));
    EXPECT_FALSE(reg.is_evaluation(1));
    EXPECT_TRUE(reg.is_evaluation(2));
}

TEST(ParameterRegistry, LookupsHandOutTheStoredRecord) {
    ParameterRegistry reg;
    auto id = reg.add_parameter("v", ParameterType::DESIGN_VARIABLE);
    Parameter* p = reg.get_parameter(id);
    // Growing the registry must not move its records: storing them by value in a vector would
    // leave p dangling after a reallocation.
    for (int i = 0; i < 100; ++i) reg.add_parameter("more", ParameterType::EVALUATION);
    p->type = ParameterType::EVALUATION;  // still valid after the registry grew
    EXPECT_TRUE(reg.is_evaluation(id));
    // The shared pointer refers to the same object, not to a copy.
    EXPECT_EQ(reg.share_parameter(id).get(), p);
}

// The ids run from 1 for "v" to 5 for "w". Parameter 1 has both flags but is a design variable, so
// it appears in neither flag list. Parameter 2 appears in both, and 3 has no flag and counts only
// as an evaluation.
TEST(ParameterRegistry, FlagsCountOnEvaluationsOnly) {
    ParameterRegistry reg;
    reg.add_parameter("v", ParameterType::DESIGN_VARIABLE,
                      {.is_objective = true, .is_constraint = true});
    reg.add_parameter("both", ParameterType::EVALUATION,
                      {.is_objective = true, .is_constraint = true});
    reg.add_parameter("plain", ParameterType::EVALUATION);
    reg.add_parameter("c", ParameterType::EVALUATION, {.is_constraint = true});
    reg.add_parameter("w", ParameterType::DESIGN_VARIABLE);
    EXPECT_EQ(reg.get_variable_ids(), (Ids{1, 5}));
    EXPECT_EQ(reg.get_evaluation_ids(), (Ids{2, 3, 4}));
    EXPECT_EQ(reg.get_objective_ids(), (Ids{2}));
    EXPECT_EQ(reg.get_constraint_ids(), (Ids{2, 4}));
}

// The range is shown only for a design variable with both bounds set: "half" has one bound and
// "lift" is an evaluation, so neither shows any. A bound of 0.0 counts as set, and -0.0 keeps its
// sign. Numbers look as in the JSON text, such as 1e-05 and 1e+16.
TEST(Parameter, TextForm) {
    struct Case {
        Parameter p;
        const char* text;
    } cases[] = {
        {{.name = "span",
          .type = ParameterType::DESIGN_VARIABLE,
          .lower_bound = 0.5,
          .upper_bound = 2},
         "span [0.5, 2.0] (design_variable)"},
        {{.name = "tiny",
          .type = ParameterType::DESIGN_VARIABLE,
          .lower_bound = 1e-5,
          .upper_bound = 1e16},
         "tiny [1e-05, 1e+16] (design_variable)"},
        {{.name = "zero",
          .type = ParameterType::DESIGN_VARIABLE,
          .lower_bound = 0.0,
          .upper_bound = -0.0},
         "zero [0.0, -0.0] (design_variable)"},
        {{.name = "half", .type = ParameterType::DESIGN_VARIABLE, .lower_bound = 1.0},
         "half (design_variable)"},
        {{.name = "free", .type = ParameterType::DESIGN_VARIABLE}, "free (design_variable)"},
        {{.name = "drag", .type = ParameterType::EVALUATION}, "drag (evaluation)"},
        {{.name = "lift", .type = ParameterType::EVALUATION, .lower_bound = 0, .upper_bound = 1},
         "lift (evaluation)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.p.text_form(), c.text);
}

// Unset fields are kept as null rather than left out, so readers can rely on all ten keys. Unset
// metadata is an empty object, not null.
TEST(Parameter, RecordFormHoldsEveryFieldInOrder) {
    Parameter p{.name = "drag", .type = ParameterType::EVALUATION, .upper_bound = 3.5, .unit = "N"};
    auto o = p.to_json();
    std::vector<std::string> keys;
    // Collects the keys in the order the object stores them, so the comparison catches a moved,
    // missing or extra key.
    for (const auto& kv : o) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"tulmex_dbid", "name", "type", "lower_bound",
                                              "upper_bound", "unit", "description", "is_objective",
                                              "is_constraint", "metadata"}));
    EXPECT_TRUE(o.at("tulmex_dbid").is_null());
    EXPECT_EQ(o.at("type"), "evaluation");
    EXPECT_EQ(o.at("upper_bound"), 3.5);
    EXPECT_TRUE(o.at("metadata").is_object());
}
