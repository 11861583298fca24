/*
 * Pins down how the schema analyzer judges, scores, names and describes types, including the exact
 * text of its errors and JSON. The tests share the analyzer returned by get_schema_analyzer() and
 * only query it, so they need no set order. A table of source and target pairs covers
 * compatibility, score and conversion path together; later tests look at the analysed fields, list
 * handling and the fixed hierarchy table behind the numeric conversions. The last ones pass whole
 * schemas and test nodes through the analyzer and compare the written JSON as one string, so key
 * order and nulls count too.
 */
#include "tulmex_ombrel/workflow/schema_utils.hpp"

#include <gtest/gtest.h>

#include "platform/json/text.hpp"
#include "test_nodes.hpp"
#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::workflow {
namespace {

using namespace nodes;
using testing::TestNode;

// A named type whose class lists DataSet as its parent, used for the upcast rows. Both objects are
// function statics, so the returned reference and the class info behind the descriptor last for
// the whole program; cls must come first because t is built from it.
const TypeDescriptor& my_dataset() {
    static const ClassInfo cls("MyDataSet", {&models::DataSet::static_class_info()});
    static const TypeDescriptor t = TypeDescriptor::named(cls);
    return t;
}

// One source and target pair with the three answers expected for it. Rows are filled by position,
// so a change in field order must be carried through the whole table.
struct Row {
    const char* label;
    TypeDescriptor source;
    TypeDescriptor target;
    bool compatible;
    // In this table 1.0 means equal types, 0.95 an upcast, 0.9 a hierarchy step or a wrap into
    // Optional, 0.8 a target of Any, and 0.7 a source of Any, a Union target holding the source,
    // or two parameterised lists. Incompatible pairs score 0.0.
    double score;
    // May be empty for a compatible pair, as with Any, and filled for an incompatible one: int to
    // Optional[str] still yields the wrap step. An answer here is therefore no proof of
    // compatibility.
    std::vector<std::string> path;
};

// Conversions do not chain: bool reaches int and int reaches float, yet bool to float is refused.
// Nor do they reach inside Optional, so Optional[bool] to Optional[int] fails. Two parameterised
// lists match whatever their elements, but list[DataSet] to the bare list does not.
TEST(SchemaAnalyzer, WorkedResults) {
    const Row rows[] = {
        {"int->float", int_type(), float_type(), true, 0.9, {"Convert int to float"}},
        {"bool->int",
         bool_type(),
         int_type(),
         true,
         0.95,
         {"Upcast bool to int", "Convert bool to int"}},
        {"float->int", float_type(), int_type(), false, 0.0, {}},
        {"int->bool", int_type(), bool_type(), false, 0.0, {}},
        {"bool->float", bool_type(), float_type(), false, 0.0, {}},
        {"DataSet->DataSet", dataset_type(), dataset_type(), true, 1.0, {}},
        {"DataSet->Any", dataset_type(), Any(), true, 0.8, {}},
        {"Any->DataSet", Any(), dataset_type(), true, 0.7, {}},
        {"DataSet->Optional",
         dataset_type(),
         Optional(dataset_type()),
         true,
         0.9,
         {"Wrap DataSet as Optional"}},
        {"NoneType->Optional",
         none_type(),
         Optional(dataset_type()),
         true,
         0.9,
         {"Wrap NoneType as Optional"}},
        {"Optional->DataSet", Optional(dataset_type()), dataset_type(), false, 0.0, {}},
        {"Optional->Optional", Optional(dataset_type()), Optional(dataset_type()), true, 1.0, {}},
        {"Optional[bool]->Optional[int]",
         Optional(bool_type()),
         Optional(int_type()),
         false,
         0.0,
         {}},
        {"Optional->Any", Optional(dataset_type()), Any(), true, 0.8, {}},
        {"Parameter->DataSet", parameter_type(), dataset_type(), false, 0.0, {}},
        {"MyDataSet->DataSet",
         my_dataset(),
         dataset_type(),
         true,
         0.95,
         {"Upcast MyDataSet to DataSet"}},
        {"DataSet->MyDataSet", dataset_type(), my_dataset(), false, 0.0, {}},
        {"DataSet->Union",
         dataset_type(),
         Union({dataset_type(), parameter_type()}),
         true,
         0.7,
         {}},
        {"Union->DataSet",
         Union({dataset_type(), parameter_type()}),
         dataset_type(),
         false,
         0.0,
         {}},
        {"list[DataSet]->list[Parameter]",
         list_of(dataset_type()),
         list_of(parameter_type()),
         true,
         0.7,
         {}},
        {"List[DataSet]->list[DataSet]",
         List(dataset_type()),
         list_of(dataset_type()),
         true,
         0.7,
         {}},
        {"list[DataSet]->list", list_of(dataset_type()), list_type(), false, 0.0, {}},
        {"int->Optional[str]",
         int_type(),
         Optional(str_type()),
         false,
         0.0,
         {"Wrap int as Optional"}},
    };
    const SchemaAnalyzer& a = get_schema_analyzer();
    for (const Row& r : rows) {
        // Expectations carry on after a mismatch, so the label tells which row a failure belongs
        // to.
        SCOPED_TRACE(r.label);
        EXPECT_EQ(a.are_types_compatible(r.source, r.target), r.compatible);
        // Compared exactly, without a tolerance, so the analyzer must arrive at the same double as
        // the literal.
        EXPECT_EQ(a.get_compatibility_score(r.source, r.target), r.score);
        EXPECT_EQ(a.find_conversion_path(r.source, r.target), r.path);
    }
}

// float stands at index 1 in int's hierarchy entry, and each index costs 0.1: 1.0 - 1 * 0.1 = 0.9.
TEST(SchemaAnalyzer, IntToFloatScoreIsTheDoubleNearestPointNine) {
    const double score = get_schema_analyzer().get_compatibility_score(int_type(), float_type());
    EXPECT_EQ(score, 1.0 - 1 * 0.1);
    EXPECT_EQ(score, 0.9);
    // A neighbouring double would be written with a long tail of digits and change the JSON.
    EXPECT_EQ(json::write(boost::json::value(score)), "0.9");
}

// Both list spellings give the same lower-case name. An Optional inside a list loses its argument,
// giving list[Optional], while a list inside an Optional keeps it. An Optional around a Union is
// flattened, with NoneType last.
TEST(SchemaAnalyzer, AnalysedNames) {
    const struct {
        TypeDescriptor type;
        const char* name;
    } cases[] = {
        {list_of(dataset_type()), "list[DataSet]"},
        {List(dataset_type()), "list[DataSet]"},
        {List(), "list"},
        {Dict(str_type(), int_type()), "dict[str, int]"},
        {list_of(Optional(dataset_type())), "list[Optional]"},
        {Optional(dataset_type()), "Optional[DataSet]"},
        {Optional(list_of(dataset_type())), "Optional[list[DataSet]]"},
        {Union({dataset_type(), parameter_type()}), "Union[DataSet, Parameter]"},
        {Optional(Union({dataset_type(), parameter_type()})),
         "Union[DataSet, Parameter, NoneType]"},
        {Any(), "Any"},
        {absent(), "None"},
    };
    for (const auto& c : cases) EXPECT_EQ(get_schema_analyzer().analyze_type(c.type).name, c.name);
}

TEST(SchemaAnalyzer, AnalysisFields) {
    const SchemaAnalyzer& a = get_schema_analyzer();
    const TypeInfo absent_info = a.analyze_type(absent());
    // The absent type is named "None" but is analysed as the NoneType descriptor.
    EXPECT_EQ(absent_info.type_obj, none_type());

    const TypeInfo optional = a.analyze_type(Optional(dataset_type()));
    EXPECT_TRUE(optional.is_optional);
    EXPECT_FALSE(optional.is_union);
    EXPECT_EQ(optional.base_type, dataset_type());
    EXPECT_TRUE(optional.union_types.empty());

    // With three members after flattening this counts as a union, not an optional, so there is no
    // single base type and NoneType shows up among the members.
    const TypeInfo three = a.analyze_type(Optional(Union({dataset_type(), parameter_type()})));
    EXPECT_FALSE(three.is_optional);
    EXPECT_TRUE(three.is_union);
    EXPECT_EQ(three.union_types,
              (std::vector<TypeDescriptor>{dataset_type(), parameter_type(), none_type()}));
    EXPECT_FALSE(three.base_type);

    // For a list the base type is the container, not the element; the element comes from
    // get_list_element_type.
    EXPECT_EQ(a.analyze_type(List(dataset_type())).base_type, list_type());
    EXPECT_FALSE(a.analyze_type(dataset_type()).base_type);
}

TEST(SchemaAnalyzer, ListTypesAndElementTypes) {
    const SchemaAnalyzer& a = get_schema_analyzer();
    EXPECT_TRUE(a.is_list_type(List()));
    EXPECT_TRUE(a.is_list_type(list_of(dataset_type())));
    EXPECT_TRUE(a.is_list_type(List(dataset_type())));
    // The plain list class is not a list type here, whereas List() without an argument is, with
    // Any as its element.
    EXPECT_FALSE(a.is_list_type(list_type()));
    EXPECT_FALSE(a.is_list_type(absent()));
    EXPECT_FALSE(a.is_list_type(Dict()));

    EXPECT_EQ(a.get_list_element_type(List()), Any());
    EXPECT_EQ(a.get_list_element_type(list_of(dataset_type())), dataset_type());
    try {
        a.get_list_element_type(Optional(dataset_type()));
        // Reached only if the call above returns; without it a missing error would let the test
        // pass.
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Type Optional[DataSet] is not a List type");
    }
}

// Gives the outer name without arguments and keeps the spelling, so List stays "List" here
// although analyze_type names it "list[DataSet]".
TEST(SchemaAnalyzer, TypeNames) {
    const SchemaAnalyzer& a = get_schema_analyzer();
    EXPECT_EQ(a.get_type_name(list_of(dataset_type())), "list");
    EXPECT_EQ(a.get_type_name(List(dataset_type())), "List");
    EXPECT_EQ(a.get_type_name(Optional(dataset_type())), "Optional");
    EXPECT_EQ(a.get_type_name(absent()), "None");
}

TEST(SchemaAnalyzer, HierarchyTableIsFixed) {
    const auto& table = get_schema_analyzer().type_hierarchies();
    // Vectors compare in order, so reordering the keys fails as surely as adding or dropping one.
    EXPECT_EQ(table.keys(), (std::vector<TypeDescriptor>{dataset_type(), parameter_type(),
                                                         int_type(), float_type(), str_type(),
                                                         bool_type(), list_type(), dict_type()}));
    // An entry begins with the type itself, and the position of a later type sets its score, so
    // the order inside an entry matters as well.
    EXPECT_EQ(table.at(int_type()), (std::vector<TypeDescriptor>{int_type(), float_type()}));
    EXPECT_EQ(table.at(bool_type()), (std::vector<TypeDescriptor>{bool_type(), int_type()}));
}

TEST(SchemaAnalyzer, SchemaSummary) {
    const Schema schema{{"dataset", Optional(dataset_type())},
                        {"either", Union({dataset_type(), parameter_type()})},
                        {"items", List(dataset_type())}};
    const auto summary = get_schema_analyzer().get_schema_summary(schema);
    // union_types is null, not an empty array, when the type is no union, and base_type is null
    // for the union.
    EXPECT_EQ(json::write(summary),
              R"({"dataset":{"type":"Optional[DataSet]","is_optional":true,"is_union":false,)"
              R"("base_type":"DataSet","union_types":null},)"
              R"("either":{"type":"Union[DataSet, Parameter]","is_optional":false,)"
              R"("is_union":true,"base_type":null,"union_types":["DataSet","Parameter"]},)"
              R"("items":{"type":"list[DataSet]","is_optional":false,"is_union":false,)"
              R"("base_type":"list","union_types":null}})");
}

// An empty output schema makes the node a sink; having an input keeps it from being a source.
TEST(SchemaAnalyzer, ValidateNodeSchemas) {
    auto node = testing::typed_node("n", {{"dataset", dataset_type()}}, {});
    EXPECT_EQ(json::write(get_schema_analyzer().validate_node_schemas(*node)),
              R"({"valid":true,"input_schema":{"dataset":{"type":"DataSet","is_optional":false,)"
              R"("is_union":false,"base_type":null,"union_types":null}},"output_schema":{},)"
              R"("input_keys":["dataset"],"output_keys":[],"is_source_node":false,)"
              R"("is_sink_node":true})");
}

// The exception does not escape: its message becomes "error", and both schemas are reported empty.
TEST(SchemaAnalyzer, ValidateNodeSchemasReportsAFailingFetch) {
    TestNode node("n", {.input_schema_throws = true});
    EXPECT_EQ(json::write(get_schema_analyzer().validate_node_schemas(node)),
              R"({"valid":false,"error":"input schema broken","input_schema":{},)"
              R"("output_schema":{}})");
    // Inputs are fetched first, and their failure ends the check before the output schema is asked
    // for.
    EXPECT_EQ(node.output_schema_calls, 0);
}

}  // namespace
}  // namespace ombrel::workflow
