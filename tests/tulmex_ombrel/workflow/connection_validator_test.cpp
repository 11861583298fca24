/*
 * Pins down how a proposed edge between two nodes is judged: which issue codes, messages and
 * details come out, in which order, and whether the edge is still valid. Most tests build small
 * nodes from an input and an output schema, call validate_connection(), and compare its issues as
 * codes and compact JSON. Edges that already exist are read from the target node's own inputs, so
 * tests that need one record it with add_input() first. The later tests cover the batch check and
 * the search for possible edges, which treat broken schemas and missing nodes in their own ways.
 */
#include "tulmex_ombrel/workflow/connection_validator.hpp"

#include <gtest/gtest.h>

#include "platform/json/text.hpp"
#include "test_nodes.hpp"

namespace ombrel::workflow {
namespace {

using namespace nodes;
using testing::typed_node;

// Keeps the order of the issues, so comparing the result also checks which one is reported first.
std::vector<std::string> codes(const ConnectionValidationResult& r) {
    std::vector<std::string> out;
    for (const auto& issue : r.issues) out.push_back(issue.code);
    return out;
}

// Gives the text "null" when there are no details, so a missing object shows up as a failed
// comparison and not as a dereference of nothing. The JSON is compared as text, which makes the
// order of its keys part of the check.
std::string details_text(const ValidationIssue& issue) {
    return issue.details ? json::write(*issue.details) : "null";
}

TEST(ConnectionValidator, TypeIssuesForCommonDeclarations) {
    // Mismatches carry a score of 0.0, an empty path and both keys; conversions carry a positive
    // score and leave the keys out. Direction matters: DataSet into Optional converts with 0.9,
    // while Optional into DataSet is a mismatch. A list input is judged by its element type, so a
    // DataSet fits it without an issue but a whole list of them does not. The names keep the
    // spelling of the declaration, "list" for list_of() and "List" for List().
    const struct {
        TypeDescriptor source;
        TypeDescriptor target;
        // Also decides the expected severity and validity further down, so a row does not state
        // them itself.
        const char* code;  // nullptr: no issue
        const char* message;
        const char* details;  // compact JSON of the details
    } cases[] = {
        {parameter_type(), dataset_type(), "TYPE_MISMATCH",
         "Type mismatch: source outputs Parameter but target expects DataSet",
         R"({"source_type":"Parameter","target_type":"DataSet","target_element_type":null,)"
         R"("source_output_key":"output","target_input_key":"dataset","compatibility_score":0.0,)"
         R"("conversion_path":[]})"},
        {parameter_type(), list_of(dataset_type()), "TYPE_MISMATCH",
         "Type mismatch: source outputs Parameter but target expects DataSet(element type of list)",
         R"({"source_type":"Parameter","target_type":"list","target_element_type":"DataSet",)"
         R"("source_output_key":"output","target_input_key":"dataset","compatibility_score":0.0,)"
         R"("conversion_path":[]})"},
        {parameter_type(), List(dataset_type()), "TYPE_MISMATCH",
         "Type mismatch: source outputs Parameter but target expects DataSet(element type of List)",
         R"({"source_type":"Parameter","target_type":"List","target_element_type":"DataSet",)"
         R"("source_output_key":"output","target_input_key":"dataset","compatibility_score":0.0,)"
         R"("conversion_path":[]})"},
        {list_of(dataset_type()), list_of(dataset_type()), "TYPE_MISMATCH",
         "Type mismatch: source outputs list but target expects DataSet(element type of list)",
         R"({"source_type":"list","target_type":"list","target_element_type":"DataSet",)"
         R"("source_output_key":"output","target_input_key":"dataset","compatibility_score":0.0,)"
         R"("conversion_path":[]})"},
        {Optional(dataset_type()), dataset_type(), "TYPE_MISMATCH",
         "Type mismatch: source outputs Optional but target expects DataSet",
         R"({"source_type":"Optional","target_type":"DataSet","target_element_type":null,)"
         R"("source_output_key":"output","target_input_key":"dataset","compatibility_score":0.0,)"
         R"("conversion_path":[]})"},
        {int_type(), float_type(), "TYPE_CONVERSION",
         "Type conversion may be needed: int \u2192 float",
         R"({"source_type":"int","target_type":"float","target_element_type":null,)"
         R"("compatibility_score":0.9,"conversion_path":["Convert int to float"]})"},
        {bool_type(), int_type(), "TYPE_CONVERSION",
         "Type conversion may be needed: bool \u2192 int",
         R"({"source_type":"bool","target_type":"int","target_element_type":null,)"
         R"("compatibility_score":0.95,"conversion_path":["Upcast bool to int",)"
         R"("Convert bool to int"]})"},
        {dataset_type(), Optional(dataset_type()), "TYPE_CONVERSION",
         "Type conversion may be needed: DataSet \u2192 Optional",
         R"({"source_type":"DataSet","target_type":"Optional","target_element_type":null,)"
         R"("compatibility_score":0.9,"conversion_path":["Wrap DataSet as Optional"]})"},
        {dataset_type(), List(), "TYPE_CONVERSION",
         "Type conversion may be needed: DataSet \u2192 Any(element type of List)",
         R"({"source_type":"DataSet","target_type":"List","target_element_type":"Any",)"
         R"("compatibility_score":0.8,"conversion_path":[]})"},
        {Any(), dataset_type(), "TYPE_CONVERSION",
         "Type conversion may be needed: Any \u2192 DataSet",
         R"({"source_type":"Any","target_type":"DataSet","target_element_type":null,)"
         R"("compatibility_score":0.7,"conversion_path":[]})"},
        {dataset_type(), list_of(dataset_type()), nullptr, nullptr, nullptr},
    };
    const ConnectionValidator validator;
    for (const auto& c : cases) {
        // Adds the pair of types to each failure message in this pass, since the line number alone
        // would not tell the rows apart.
        SCOPED_TRACE(c.source.text() + " -> " + c.target.text());
        // The source has only outputs and the target only inputs. They are named "output" and
        // "dataset" because validate_connection() uses these keys when the caller gives none.
        auto source = typed_node("s", {}, {{"output", c.source}});
        auto target = typed_node("t", {{"dataset", c.target}}, {});
        const auto result = validator.validate_connection(*source, *target);
        // Must come before the checks below, because a std::string must not be built from a null
        // pointer.
        if (!c.code) {
            EXPECT_TRUE(result.is_valid);
            EXPECT_TRUE(result.issues.empty());
            continue;
        }
        // Guards the access to issues[0]; it also makes sure that a pair of types never gives both
        // a mismatch and a conversion.
        ASSERT_EQ(result.issues.size(), 1u);
        const auto& issue = result.issues[0];
        EXPECT_EQ(issue.code, c.code);
        EXPECT_EQ(issue.message, c.message);
        EXPECT_EQ(details_text(issue), c.details);
        // A mismatch is an error and makes the edge invalid, whereas a conversion is only
        // information and leaves it valid.
        const bool mismatch = std::string(c.code) == "TYPE_MISMATCH";
        EXPECT_EQ(issue.severity, mismatch ? ValidationSeverity::ERROR : ValidationSeverity::INFO);
        EXPECT_EQ(result.is_valid, !mismatch);
    }
}

TEST(ConnectionValidator, SelfConnectionIsTheOnlyIssue) {
    auto node = typed_node("n", {{"dataset", dataset_type()}}, {{"output", dataset_type()}});
    // Neither key exists on the node, yet no issue about them is expected: the check for a
    // self-connection comes first and ends the validation.
    const auto result = ConnectionValidator().validate_connection(*node, *node, "nope", "nada");
    EXPECT_FALSE(result.is_valid);
    ASSERT_EQ(codes(result), std::vector<std::string>{"SELF_CONNECTION"});
    EXPECT_EQ(result.issues[0].message, "Cannot connect a node to itself");
    EXPECT_EQ(details_text(result.issues[0]), R"({"node_id":"n"})");
}

TEST(ConnectionValidator, SchemaFailuresBecomeIssues) {
    auto good = typed_node("good", {{"dataset", dataset_type()}}, {{"output", dataset_type()}});
    // These nodes throw when asked for a schema, one for its outputs and the other for its inputs,
    // so each side can be made to fail on its own.
    testing::TestNode bad_source("bs", {.output_schema_throws = true});
    testing::TestNode bad_target("bt", {.input_schema_throws = true});
    const ConnectionValidator v;

    // The exception does not reach the caller. It becomes the only issue, and its text is appended
    // to the message after the colon.
    auto r = v.validate_connection(bad_source, *good);
    ASSERT_EQ(codes(r), std::vector<std::string>{"SOURCE_SCHEMA_ERROR"});
    EXPECT_EQ(r.issues[0].message,
              "Failed to get output schema from source node: output schema broken");
    EXPECT_EQ(details_text(r.issues[0]), R"({"node_id":"bs","node_type":"TestNode"})");

    // Here the source is fine and the target fails, which gives a code of its own and details that
    // name the target.
    r = v.validate_connection(*good, bad_target);
    ASSERT_EQ(codes(r), std::vector<std::string>{"TARGET_SCHEMA_ERROR"});
    EXPECT_EQ(r.issues[0].message,
              "Failed to get input schema from target node: input schema broken");
    EXPECT_EQ(details_text(r.issues[0]), R"({"node_id":"bt","node_type":"TestNode"})");
}

TEST(ConnectionValidator, UnknownKeysAreReportedTogetherWithoutATypeCheck) {
    auto source = typed_node("a", {}, {{"output", dataset_type()}, {"extra", int_type()}});
    auto target = typed_node("b", {{"dataset", dataset_type()}, {"other", str_type()}}, {});
    // Both keys are looked up even though the first is already missing, so the caller learns of
    // both mistakes in one call. With no declared type on either side there is nothing to compare.
    const auto r = ConnectionValidator().validate_connection(*source, *target, "missing", "absent");
    EXPECT_EQ(codes(r),
              (std::vector<std::string>{"SOURCE_OUTPUT_NOT_FOUND", "TARGET_INPUT_NOT_FOUND"}));
    EXPECT_EQ(r.issues[0].message, "Source node does not have output key 'missing'");
    // The available keys are listed in the order of the schema, "output" before "extra", not
    // alphabetically.
    EXPECT_EQ(details_text(r.issues[0]), R"({"source_node_id":"a","requested_output":"missing",)"
                                         R"("available_outputs":["output","extra"]})");
    EXPECT_EQ(r.issues[1].message, "Target node does not require input key 'absent'");
    EXPECT_EQ(details_text(r.issues[1]), R"({"target_node_id":"b","requested_input":"absent",)"
                                         R"("required_inputs":["dataset","other"]})");
}

TEST(ConnectionValidator, MismatchIntoAConnectedSingleInputGivesTwoErrors) {
    auto first = typed_node("first", {}, {{"output", dataset_type()}});
    auto wrong = typed_node("wrong", {}, {{"output", parameter_type()}});
    auto target = typed_node("t", {{"dataset", dataset_type()}}, {});
    // Records an existing edge on the target itself, which is where the validator looks for it;
    // the node "first" is not passed to the call.
    target->add_input("dataset", "first", "output");
    // The type error does not end the validation: the check for a taken input still runs, and its
    // issue comes second.
    const auto r = ConnectionValidator().validate_connection(*wrong, *target);
    EXPECT_EQ(codes(r), (std::vector<std::string>{"TYPE_MISMATCH", "INPUT_ALREADY_CONNECTED"}));
    // Both issues have the severity of an error, so errors() returns the two of them.
    EXPECT_EQ(r.errors().size(), 2u);
    EXPECT_EQ(r.issues[1].message,
              "Target input 'dataset' is already connected and does not accept multiple "
              "connections. It is connected to node 'first'");
    EXPECT_EQ(details_text(r.issues[1]),
              R"({"target_input_key":"dataset","existing_source":"first",)"
              R"("existing_output_key":"output","target_type":"DataSet","is_list_input":false})");
}

TEST(ConnectionValidator, ListInputTakesManySourcesButNotTheSameEdgeTwice) {
    auto a = typed_node("a", {}, {{"output", dataset_type()}});
    auto b = typed_node("b", {}, {{"output", dataset_type()}});
    auto target = typed_node("t", {{"dataset", list_of(dataset_type())}}, {});
    // From here the list input has one source, which would already block an input that takes a
    // single value.
    target->add_input("dataset", "a", "output");
    const ConnectionValidator v;

    // Another source node for the same input gives a different edge, and a list input takes that
    // without any issue.
    const auto second = v.validate_connection(*b, *target);
    EXPECT_TRUE(second.is_valid);
    EXPECT_TRUE(second.issues.empty());

    // Now source, output and input all equal the recorded edge. The code differs from the one for
    // a taken single input, because the list has room but must not hold the same edge twice.
    const auto again = v.validate_connection(*a, *target);
    EXPECT_FALSE(again.is_valid);
    ASSERT_EQ(codes(again), std::vector<std::string>{"DUPLICATE_CONNECTION"});
    EXPECT_EQ(again.issues[0].message,
              "Connection from node 'a' output 'output' to input 'dataset' already exists");
    EXPECT_EQ(details_text(again.issues[0]),
              R"({"source_node_id":"a","target_node_id":"t","source_output_key":"output",)"
              R"("target_input_key":"dataset"})");
}

TEST(ConnectionValidator, ConversionIsValidWithOnlyAnInfoIssue) {
    auto source = typed_node("a", {}, {{"output", int_type()}});
    auto target = typed_node("b", {{"dataset", float_type()}}, {});
    const auto r = ConnectionValidator().validate_connection(*source, *target);
    EXPECT_TRUE(r.is_valid);
    ASSERT_EQ(codes(r), std::vector<std::string>{"TYPE_CONVERSION"});
    // Information counts neither as an error nor as a warning, so both filtered lists are empty
    // although the result has an issue.
    EXPECT_TRUE(r.errors().empty());
    EXPECT_TRUE(r.warnings().empty());
    // The first 57 characters end at the "Ty" of the message. That is enough to fix the order of
    // severity, code and message and the lower-case form of the severity.
    EXPECT_EQ(json::write(r.issues[0].to_json()).substr(0, 57),
              R"({"severity":"info","code":"TYPE_CONVERSION","message":"Ty)");
}

TEST(ConnectionValidator, MultipleConnectionsAreKeyedAndJudgedAlone) {
    // Holds only "a" and "b", so the "x" and "y" of the edges below cannot be found.
    NodeMap nodes;
    nodes.insert_or_assign("a", typed_node("a", {}, {{"output", dataset_type()}}));
    nodes.insert_or_assign("b", typed_node("b", {{"dataset", dataset_type()}}, {}));
    const std::vector<NodeConnection> connections{
        {.source_node_id = "a", .target_node_id = "b"},
        {.source_node_id = "x", .target_node_id = "b"},
        {.source_node_id = "a",
         .target_node_id = "y",
         .source_output_key = "o",
         .target_input_key = "i"},
        // The same key again keeps its first place. Had the list seen its own first edge,
        // this one would be refused as a duplicate.
        {.source_node_id = "a", .target_node_id = "b"},
    };
    // Each edge is judged against the nodes as they are, not against the other edges in the list.
    // A set of edges can therefore pass here although adding the first would rule out a later one.
    const auto results = ConnectionValidator().validate_multiple_connections(connections, nodes);
    // Four edges give three results, because the last has the same key as the first. A key is
    // built as source->target[output:input], and edges that name no keys get "output" and
    // "dataset".
    EXPECT_EQ(results.keys(), (std::vector<std::string>{"a->b[output:dataset]",
                                                        "x->b[output:dataset]", "a->y[o:i]"}));
    EXPECT_TRUE(results.at("a->b[output:dataset]").is_valid);
    const auto& missing_source = results.at("x->b[output:dataset]");
    ASSERT_EQ(codes(missing_source), std::vector<std::string>{"SOURCE_NODE_NOT_FOUND"});
    EXPECT_EQ(missing_source.issues[0].message, "Source node 'x' not found");
    // The node "a" has no output "o" either, but only the missing node is reported: nodes are
    // looked up before keys, and a missing one ends the check of that edge.
    const auto& missing_target = results.at("a->y[o:i]");
    ASSERT_EQ(codes(missing_target), std::vector<std::string>{"TARGET_NODE_NOT_FOUND"});
    EXPECT_EQ(details_text(missing_target.issues[0]), R"({"node_id":"y"})");
}

TEST(ConnectionValidator, CompatibleConnectionsInTargetOutputInputOrder) {
    // The source has a DataSet and an int to offer, so each target input below can be met by at
    // most one of them.
    auto source = typed_node("s", {}, {{"output", dataset_type()}, {"count", int_type()}});
    auto t1 = typed_node("t1", {{"dataset", dataset_type()}, {"x", float_type()}}, {});
    auto t2 =
        typed_node("t2", {{"items", list_of(dataset_type())}, {"single", dataset_type()}}, {});
    // The source of this edge is only a name and no such node exists here; the recorded input
    // alone is enough to make "single" unavailable.
    t2->add_input("single", "elsewhere", "output");  // a single input already taken
    // The source is among the candidates on purpose. It yields no record, since a node cannot be
    // connected to itself. The candidates are plain pointers, so the nodes must stay alive during
    // the call.
    const auto records = ConnectionValidator().get_compatible_connections(
        *source, {t1.get(), source.get(), t2.get()});
    std::vector<std::string> listed;
    for (const auto& r : records) listed.push_back(json::write(r));
    // Of the 2 x 2 pairs with each target, eight in all, three remain. Type mismatches and the
    // taken input "single" drop out. The int into the float stays with an empty list of warnings,
    // since a conversion is only information. The order follows the targets as given, then the
    // outputs of the source.
    EXPECT_EQ(listed, (std::vector<std::string>{
                          R"({"source_node_id":"s","target_node_id":"t1","source_output_key":)"
                          R"("output","target_input_key":"dataset","source_type":"DataSet",)"
                          R"("target_type":"DataSet","warnings":[]})",
                          R"({"source_node_id":"s","target_node_id":"t1","source_output_key":)"
                          R"("count","target_input_key":"x","source_type":"int",)"
                          R"("target_type":"float","warnings":[]})",
                          R"({"source_node_id":"s","target_node_id":"t2","source_output_key":)"
                          R"("output","target_input_key":"items","source_type":"DataSet",)"
                          R"("target_type":"list","warnings":[]})",
                      }));
}

TEST(ConnectionValidator, CompatibleConnectionsPassSchemaFailuresOn) {
    auto source = typed_node("s", {}, {{"output", dataset_type()}});
    testing::TestNode broken("b", {.input_schema_throws = true});
    // Unlike validate_connection(), which turns a failing schema into an issue, this search lets
    // the exception out, so a caller gets no partial list and has to be ready to catch it.
    EXPECT_THROW(ConnectionValidator().get_compatible_connections(*source, {&broken}),
                 std::runtime_error);
}

}  // namespace
}  // namespace ombrel::workflow
