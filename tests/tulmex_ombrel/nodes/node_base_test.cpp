/*
 * Exercises what a node does around its step, without ever running the step: config and metadata
 * records, incoming edges, cache keys, the status report and the check of inputs. Nodes come from
 * example(), which validates a JSON config into a record before constructing an ExampleNode, so
 * defaults are already filled in when a key or report is made. Tests that need other inputs
 * replace the node's inputs_schema after construction, which works because ExampleNode returns
 * that member when asked for its schema.
 */
#include "tulmex_ombrel/nodes/node_base.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "node_test_support.hpp"
#include "platform/support/error.hpp"

using namespace ombrel;
using namespace ombrel::nodes;
using namespace ombrel::nodes::testing;
namespace bj = boost::json;

TEST(NodeConfig, DropsUnknownMembersAndRefusesMissingName) {
    // The unknown "colour" vanishes without an error, and the three members not given come back
    // with their defaults. Only the name has no default, so the empty object below is refused.
    auto config = node_config_type()->validate(bj::object{{"name", "a"}, {"colour", "red"}});
    EXPECT_EQ(config.to_json(), (bj::object{{"name", "a"},
                                            {"description", nullptr},
                                            {"cache_enabled", true},
                                            {"auto_execute", false}}));
    EXPECT_THROW(node_config_type()->validate(bj::object{}), ValueError);
    EXPECT_THROW(ExampleNode("x", record::Record()), TypeError);
}

TEST(NodeMetadataBase, DerivedRecordsRefuseUnknownMembersAndBadAssignments) {
    auto method = std::make_shared<record::EnumType>(
        record::EnumType{.name = "Method", .values = {"iqr", "zscore"}});
    auto meta = derive_metadata_type(
        {.name = "OutlierMetadata",
         .fields = {{.name = "count", .type = record::integer_t(), .constraints = {.ge = 0}},
                    {.name = "method", .type = record::enum_of(method)}}});
    // Both declared members are valid here, so the extra one alone causes the refusal. Metadata
    // records are stricter in this than node configs, which drop unknown members.
    EXPECT_THROW(meta->validate(bj::object{{"count", 1}, {"method", "iqr"}, {"extra", 1}}),
                 ValueError);

    auto r = meta->validate(bj::object{{"count", 1}, {"method", "zscore"}});
    EXPECT_TRUE(parse_iso_text(r.get_string("created_at")).has_value());
    EXPECT_EQ(r.get("method"), "zscore");
    // Constraints hold on assignment as well as on validation: -1 breaks the lower limit of 0 and
    // "median" is not a value of the enum. A refused set must leave the record as it was, which
    // the reads of 1 and "zscore" below confirm.
    EXPECT_THROW(r.set("count", -1), ValueError);
    EXPECT_THROW(r.set("method", "median"), ValueError);
    EXPECT_EQ(r.get_int("count"), 1);
    EXPECT_EQ(r.get("method"), "zscore");
    r.set("count", 7);
    EXPECT_EQ(r.get_int("count"), 7);
}

TEST(WorkflowNode, AddInputRefusesTheSameEdgeTwice) {
    auto node = example();
    node->add_input("dataset", "node_0");
    try {
        node->add_input("dataset", "node_0");
        FAIL() << "duplicate edge accepted";
    } catch (const ValueError& e) {
        // The edge was added without an output key, so the message also shows that the key
        // defaults to 'output'.
        EXPECT_STREQ(e.what(),
                     "Connection from node 'node_0' output 'output' to input 'dataset' already "
                     "exists");
    }
    // An edge is identified by input, source node and output key together, so another output of
    // the same node is accepted. The size of 2 also shows that the refused duplicate left nothing
    // behind, and index 1 that edges are appended.
    node->add_input("dataset", "node_0", "other");
    ASSERT_EQ(node->inputs.at("dataset").size(), 2u);
    EXPECT_EQ(node->inputs.at("dataset")[1].to_json(),
              (bj::object{{"source_node_id", "node_0"}, {"output_key", "other"}}));
}

TEST(CacheKey, WorkedExamples) {
    auto plain = example({{"name", "n"}}, node_config_type());
    // The literal keys pin the exact form that is hashed. A change in how configs or inputs are
    // serialised would alter old and new keys alike, so the tests that only compare keys with each
    // other would not notice it.
    EXPECT_EQ(plain->get_cache_key({{"dataset", Value()}}),
              "bc79bb26a769f2b104b28621162f70e885492d76d9a122f418b79db468777ae3");

    auto with_threshold = example({{"name", "n"}, {"threshold", 0.5}});
    EXPECT_EQ(with_threshold->get_cache_relevant_config(), (bj::object{{"threshold", 0.5}}));
    EXPECT_EQ(with_threshold->get_cache_key({{"dataset", pool("pool", {{1.0, 0.5}})}}),
              "0dd034e420c63320185b32e0ce3259029b4e1ada65774cf1c2a6906def1610b8");
}

TEST(CacheKey, IgnoresBaseFieldsButNotOwnFields) {
    const InputValues in{{"dataset", Value(3)}};
    const std::string key = example()->get_cache_key(in);
    // All four base fields differ from those of the default node while the threshold stays at 0.5,
    // so an equal key means that renaming a node or switching its flags does not invalidate cached
    // results.
    EXPECT_EQ(example({{"name", "other"},
                       {"description", "d"},
                       {"cache_enabled", false},
                       {"auto_execute", true}})
                  ->get_cache_key(in),
              key);
    // The name is the default one again, which leaves the threshold as the only difference.
    EXPECT_NE(example({{"name", "n"}, {"threshold", 0.7}})->get_cache_key(in), key);
    EXPECT_NE(example()->get_cache_key({{"dataset", Value(4)}}), key);
}

TEST(CacheKey, DataSetsHashByContentExceptInsideLists) {
    auto node = example();
    auto a = pool("pool", {{1.0, 0.5}, {2.0, 0.25}}, "first");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // other timestamps
    auto b = pool("pool", {{1.0, 0.5}, {2.0, 0.25}}, "rebuilt");
    // Without differing creation dates the equal keys below would not prove that the date is left
    // out of the key.
    ASSERT_NE(a->created_date(), b->created_date());
    // Description and creation date differ, yet the keys match. The next two checks show what does
    // count: one changed value, 0.25 to 0.5, and the data set's name.
    EXPECT_EQ(node->get_cache_key({{"dataset", a}}), node->get_cache_key({{"dataset", b}}));
    EXPECT_NE(node->get_cache_key({{"dataset", a}}),
              node->get_cache_key({{"dataset", pool("pool", {{1.0, 0.5}, {2.0, 0.5}})}}));
    EXPECT_NE(node->get_cache_key({{"dataset", a}}),
              node->get_cache_key({{"dataset", pool("other", {{1.0, 0.5}, {2.0, 0.25}})}}));
    // Wrapped in a list, the same two data sets give different keys, so rebuilding equal data
    // misses the cache there. Passing the same object again still gives the same key.
    EXPECT_NE(node->get_cache_key({{"items", Value(ValueList{a})}}),
              node->get_cache_key({{"items", Value(ValueList{b})}}));
    EXPECT_EQ(node->get_cache_key({{"items", Value(ValueList{a})}}),
              node->get_cache_key({{"items", Value(ValueList{a})}}));
}

TEST(StatusInfo, MembersInOrder) {
    auto node = example({{"name", "Filter"}});
    const bj::object info = node->get_status_info();
    // Comparing two JSON objects ignores member order, so the order is checked on a separate list
    // of keys.
    std::vector<std::string> keys;
    for (const auto& m : info) keys.emplace_back(m.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"node_id", "name", "status", "error_message",
                                              "execution_time", "has_outputs", "cache_enabled",
                                              "cache_size"}));
    EXPECT_EQ(info, (bj::object{{"node_id", "node_1"},
                                {"name", "Filter"},
                                {"status", "pending"},
                                {"error_message", nullptr},
                                {"execution_time", nullptr},
                                {"has_outputs", false},
                                {"cache_enabled", true},
                                {"cache_size", 0}}));
}

TEST(ValidateInputs, ChecksDeclaredKeysInOrder) {
    auto ds = pool("pool", {{1.0, 0.5}});
    // Keys are checked in the order of the schema and the first problem is reported. With
    // "dataset" declared before "a", a lone wrong "a" yields the missing-input error; declared the
    // other way round, it yields the type error for "a". Matching is strict for an int given as
    // float, yet a bool passes as int. List positions count from zero, so the 5 in {ds, ds, 5} is
    // reported as items[2].
    struct Case {
        const char* what;
        Schema schema;
        InputValues inputs;
        const char* error;  // nullptr: passes
        // True expects a TypeError for a value of the wrong type, false a ValueError for a missing
        // key.
        bool type_error = true;
    } cases[] = {
        {"missing key",
         {{"dataset", dataset_type()}},
         {},
         "Missing required input: dataset",
         false},
        {"declaration order: a missing first key",
         {{"dataset", dataset_type()}, {"a", int_type()}},
         {{"a", Value("x")}},
         "Missing required input: dataset",
         false},
        {"declaration order: a wrong first key",
         {{"a", int_type()}, {"dataset", dataset_type()}},
         {{"a", Value("x")}},
         "Input 'a' expected type int, got str"},
        {"int for float",
         {{"x", float_type()}},
         {{"x", Value(1)}},
         "Input 'x' expected type float, got int"},
        {"bool for int", {{"x", int_type()}}, {{"x", Value(true)}}, nullptr},
        {"null for DataSet",
         {{"d", dataset_type()}},
         {{"d", Value()}},
         "Input 'd' expected type DataSet, got NoneType"},
        {"list element",
         {{"items", list_of(dataset_type())}},
         {{"items", Value(ValueList{ds, ds, Value(5)})}},
         "Input 'items[2]' expected element type DataSet, got int"},
        {"not a list",
         {{"items", List(dataset_type())}},
         {{"items", Value(ds)}},
         "Input 'items' expected type list, got DataSet"},
        {"empty list",
         {{"items", list_of(dataset_type())}},
         {{"items", Value(ValueList{})}},
         nullptr},
        {"bare List", {{"items", List()}}, {{"items", Value(ValueList{Value(1)})}}, nullptr},
        {"dict origin",
         {{"m", dict_of(str_type(), int_type())}},
         {{"m", Value(ValueList{})}},
         "Input 'm' expected type dict, got list"},
        {"undeclared keys are not examined", {}, {{"zzz", Value(1)}}, nullptr},
    };
    for (const Case& c : cases) {
        auto node = example();
        node->inputs_schema = c.schema;
        if (!c.error) {
            EXPECT_TRUE(node->validate_inputs(c.inputs)) << c.what;
            continue;
        }
        try {
            node->validate_inputs(c.inputs);
            // A non-fatal failure lets the remaining cases run.
            ADD_FAILURE() << c.what << ": passed";
        } catch (const TypeError& e) {
            EXPECT_TRUE(c.type_error) << c.what;
            EXPECT_STREQ(e.what(), c.error) << c.what;
        } catch (const ValueError& e) {
            EXPECT_FALSE(c.type_error) << c.what;
            EXPECT_STREQ(e.what(), c.error) << c.what;
        }
    }
}

TEST(ValidateInputs, AnyAndOptionalNeverPassTheBaseCheck) {
    for (const TypeDescriptor& t : {Any(), Optional(dataset_type())}) {
        auto node = example();
        node->inputs_schema = {{"dataset", t}};
        EXPECT_THROW(node->validate_inputs({{"dataset", Value()}}), TypeError) << t;
        // A data set would seem to fit both descriptors, but the base check refuses it just as it
        // refuses the null above.
        EXPECT_THROW(node->validate_inputs({{"dataset", pool("p", {{1.0, 1.0}})}}), TypeError) << t;
    }
}
