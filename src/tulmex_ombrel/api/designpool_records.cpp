// The design-pool proxy's answer records and their fillings.
#include "tulmex_ombrel/api/designpool_records.hpp"

#include <utility>

#include "platform/json/text.hpp"
#include "platform/support/clock.hpp"
#include "tulmex_ombrel/api/output_data.hpp"

namespace ombrel::api {

namespace bj = boost::json;
using namespace record;

// Describes the design-pool answers as record types and fills them from the tool's runs, a pool's
// declarations or a converted data set. Each type is built on the first call of its function and
// shared afterwards, and an outer type builds its nested ones on the way. The fillings hand their
// members to the type's arrange(), so the member names there must match the declared fields. A
// full data set takes a longer path: it is written as text with an empty matrix, and the text is
// then split so that the rows can be put in between.
const EnumTypePtr& parameter_type_enum() {
    // The allowed values come from the model's own name table, while parameter_response() writes
    // models::to_string(); the two must agree for answers to fit this description.
    static const EnumTypePtr e = std::make_shared<const EnumType>(
        EnumType{.name = "ParameterType",
                 .description = "Kind of a parameter: a design variable or an evaluation",
                 .values = models::parameter_type_names.names()});
    return e;
}

// The run list supplies only the id and the name. The other two fields are declared with null
// defaults, so the filling may leave them out.
const RecordTypePtr& design_pool_list_item_type() {
    static const RecordTypePtr type = RecordType::make({
        .name = "DesignPoolListItem",
        .description = "One run of the design tool",
        .fields = {{.name = "runid",
                    .type = integer_t(),
                    .description = "The run's id, truncated toward zero to an integer"},
                   {.name = "name",
                    .type = optional(string_t()),
                    .description = "The run's name",
                    .default_value = nullptr},
                   {.name = "description",
                    .type = optional(string_t()),
                    .description = "Description of the pool (not given by the design tool)",
                    .default_value = nullptr},
                   {.name = "design_count",
                    .type = optional(integer_t()),
                    .description = "Number of designs (not given by the run list)",
                    .default_value = nullptr}},
        .example = bj::object{{"runid", 3},
                              {"name", "Welded beam study"},
                              {"description", nullptr},
                              {"design_count", nullptr}},
    });
    return type;
}

// The fallback name differs from the data route's: for an unlisted run 7 this answer says
// DesignPool_7, while the data set is called Tulmex_DesignPool_7.
const RecordTypePtr& design_pool_info_type() {
    static const RecordTypePtr type = RecordType::make({
        .name = "DesignPoolInfo",
        .description = "Summary of one design pool",
        .fields = {{.name = "runid", .type = integer_t(), .description = "The requested run id"},
                   {.name = "name",
                    .type = string_t(),
                    .description = "The pool's name: its run's name, or DesignPool_{runid} when "
                                   "the run list lacks the run"},
                   {.name = "design_count",
                    .type = integer_t(),
                    .description = "Number of the pool's designs"},
                   {.name = "variable_count",
                    .type = integer_t(),
                    .description = "Number of design variables the pool declares"},
                   {.name = "objective_count",
                    .type = integer_t(),
                    .description = "Number of evaluations the pool declares as objectives, "
                                   "those sharing a constraint's name included"},
                   {.name = "constraint_count",
                    .type = integer_t(),
                    .description = "Number of constraints the pool declares"}},
    });
    return type;
}

// Filled straight from DataSet::summary(), with no mapping in between, so a member renamed there
// must be renamed here too.
const RecordTypePtr& dataset_summary_type() {
    static const RecordTypePtr type = RecordType::make({
        .name = "DataSetSummary",
        .description = "Counts of a data set",
        .fields = {{.name = "n_designs", .type = integer_t(), .description = "Number of designs"},
                   {.name = "n_variables",
                    .type = integer_t(),
                    .description = "Number of design-variable columns"},
                   {.name = "n_evaluations",
                    .type = integer_t(),
                    .description = "Number of evaluation columns"},
                   {.name = "n_objectives",
                    .type = integer_t(),
                    .description = "Number of objective columns"},
                   {.name = "n_constraints",
                    .type = integer_t(),
                    .description = "Number of constraint columns"},
                   {.name = "complete_designs",
                    .type = integer_t(),
                    .description = "Number of designs without a missing value"},
                   {.name = "data_shape",
                    .type = list_of(integer_t()),
                    .description = "Rows and columns of the matrix"}},
    });
    return type;
}

// The id is the same number that stands in column_ids, which lets a reader match a parameter to
// its matrix column. The metadata may hold any JSON, even a member called "data";
// dataset_response_text() depends on such content coming after the matrix.
const RecordTypePtr& parameter_response_type() {
    static const RecordTypePtr type = RecordType::make({
        .name = "ParameterResponse",
        .description = "One parameter of a data set",
        .fields =
            {
                {.name = "id",
                 .type = integer_t(),
                 .description = "The parameter's id, which is its column id"},
                {.name = "tulmex_dbid",
                 .type = optional(integer_t()),
                 .description = "The parameter's id in the design tool's database",
                 .default_value = nullptr},
                {.name = "name", .type = string_t(), .description = "Display name"},
                {.name = "type",
                 .type = enum_of(parameter_type_enum()),
                 .description = "Design variable or evaluation"},
                {.name = "lower_bound",
                 .type = optional(number_t()),
                 .description = "Lower bound, meaningful for design variables",
                 .default_value = nullptr},
                {.name = "upper_bound",
                 .type = optional(number_t()),
                 .description = "Upper bound, meaningful for design variables",
                 .default_value = nullptr},
                {.name = "unit",
                 .type = optional(string_t()),
                 .description = "Unit of measurement",
                 .default_value = nullptr},
                {.name = "description",
                 .type = optional(string_t()),
                 .description = "Free text",
                 .default_value = nullptr},
                {.name = "is_objective",
                 .type = boolean_t(),
                 .description = "The evaluation is an optimisation objective",
                 .default_value = false},
                {.name = "is_constraint",
                 .type = boolean_t(),
                 .description = "The evaluation is a constraint",
                 .default_value = false},
                {.name = "metadata",
                 .type = map_of(any_t()),
                 .description = "Further metadata",
                 .default_value = bj::object{}},
            },
    });
    return type;
}

// The order of the fields matters: dataset_response_text() finds the matrix by the first
// `"data":[]` in the written text. The fields ahead of it must therefore stay plain strings or
// null. If parameters came first, metadata of {"data":[]} would be taken for the matrix. The
// description has no default here, so the filling must pass it even when it is null.
const RecordTypePtr& dataset_response_type() {
    static const RecordTypePtr type = RecordType::make({
        .name = "DataSetResponse",
        .description = "A data set: one row per design, the design id first",
        .fields =
            {
                {.name = "name", .type = string_t(), .description = "The data set's name"},
                {.name = "description",
                 .type = optional(string_t()),
                 .description = "The data set's description"},
                {.name = "created_date",
                 .type = timestamp_t(),
                 .description = "When the data set was built"},
                {.name = "updated_date",
                 .type = timestamp_t(),
                 .description = "When the data set was last changed"},
                {.name = "data",
                 .type = list_of(list_of(number_t())),
                 .description = "The matrix, one inner list per design, the design-id column "
                                "first; every value, ids included, is a floating-point number",
                 // NaN marks a missing value.
                 .allow_non_finite = true},
                {.name = "column_ids",
                 .type = list_of(integer_t()),
                 .description = "The parameter id of each column, 0 (the design id) first"},
                {.name = "parameters",
                 .type = list_of(record_of(parameter_response_type())),
                 .description = "One entry per column after the first, in column order"},
                {.name = "summary",
                 .type = record_of(dataset_summary_type()),
                 .description = "Counts of designs, variables, evaluations, objectives, "
                                "constraints and complete designs, and the data shape"},
            },
    });
    return type;
}

bj::array design_pool_list(const integrations::DesignRuns& runs) {
    bj::array items;
    items.reserve(runs.runs.size());
    // Ids are cut toward zero to fit the integer field: 3.7 becomes 3 and -3.7 becomes -3. Two ids
    // that differ only in their fraction would therefore look alike in the answer.
    for (const integrations::Run& run : runs.runs) {
        // description and design_count stay at their defaults, null.
        items.emplace_back(design_pool_list_item_type()->arrange(
            {{"runid", run.runid.truncated()}, {"name", run.name}}));
    }
    return items;
}

// Counts what the pool itself declares, without converting it into a data set. The name comes from
// the caller, which has already applied the fallback.
bj::object design_pool_info(std::int64_t runid, const std::string& name,
                            const integrations::DesignsOfRun& pool) {
    std::int64_t objectives = 0;
    // Evaluations not marked as objectives add nothing: marks of yes, no, yes give 2. Constraints
    // are counted from their own list, so a name found in both counts once in each.
    for (const integrations::Evaluation& e : pool.evaluations) objectives += e.objective ? 1 : 0;
    return design_pool_info_type()->arrange(
        {{"runid", runid},
         {"name", name},
         {"design_count", static_cast<std::int64_t>(pool.designs.size())},
         {"variable_count", static_cast<std::int64_t>(pool.design_variables.size())},
         {"objective_count", objectives},
         {"constraint_count", static_cast<std::int64_t>(pool.constraints.size())}});
}

namespace {

// Tests for presence, not content: an empty text stays "" and only a missing one becomes null.
// Both branches are spelled as bj::value because the conditional needs a common type.
bj::value optional_json(const std::optional<std::string>& v) {
    return v ? bj::value(*v) : bj::value(nullptr);
}
// A bound of 0.0 is present and stays a number; only a missing bound becomes null.
bj::value optional_json(const std::optional<double>& v) {
    return v ? bj::value(*v) : bj::value(nullptr);
}

bj::object parameter_response(std::int64_t id, const models::Parameter& p) {
    // Passes every declared field, so none falls back to its default. The database id is tested in
    // place because the helpers above cover only text and doubles, and its field is declared as an
    // integer.
    return parameter_response_type()->arrange({
        {"id", id},
        {"tulmex_dbid", p.tulmex_dbid ? bj::value(*p.tulmex_dbid) : bj::value(nullptr)},
        {"name", p.name},
        {"type", std::string(models::to_string(p.type))},
        {"lower_bound", optional_json(p.lower_bound)},
        {"upper_bound", optional_json(p.upper_bound)},
        {"unit", optional_json(p.unit)},
        {"description", optional_json(p.description)},
        {"is_objective", p.is_objective},
        {"is_constraint", p.is_constraint},
        {"metadata", p.metadata},
    });
}

}  // namespace

// Returns the answer in parts and not as one JSON value, so the matrix is never built as nested
// JSON arrays. The data set comes as a shared pointer because its rows are rendered while the
// answer is being sent, after this function has returned.
DataText dataset_response_text(std::shared_ptr<const models::DataSet> dataset) {
    const std::vector<std::int64_t>& ids = dataset->column_ids();
    bj::array parameters;
    // Starts at 1 because column 0 holds the design id, which has no parameter entry. Column ids
    // 0, 4, 9 give entries for 4 and 9, in that order.
    for (std::size_t i = 1; i < ids.size(); ++i) {
        // An id that the registry does not know yields null and gets no entry, though it still
        // stands in column_ids.
        if (const models::Parameter* p = dataset->registry()->get_parameter(ids[i]))
            parameters.emplace_back(parameter_response(ids[i], *p));
    }
    // Arranged by the record with an empty matrix, then cut where the rows go: `"data":[]` can
    // stand nowhere else, since the members before it are strings, whose quotes are escaped.
    const std::string whole = json::write(dataset_response_type()->arrange({
        {"name", dataset->name()},
        {"description", optional_json(dataset->description())},
        {"created_date", iso_text(dataset->created_date())},
        {"updated_date", iso_text(dataset->updated_date())},
        {"data", bj::array()},
        {"column_ids", bj::array(ids.begin(), ids.end())},
        {"parameters", std::move(parameters)},
        {"summary", dataset_summary_type()->arrange(dataset->summary())},
    }));
    // Must match the writer's output exactly: no space after the colon, and an empty array as
    // passed above.
    constexpr std::string_view EMPTY_DATA = R"("data":[])";
    // find() returns the first match, which is the matrix, since parameters and their metadata
    // come later in the text. A description containing the same characters does not match, as its
    // quotes are written with a backslash before them.
    const std::size_t cut = whole.find(EMPTY_DATA);
    // The matrix as nested lists of doubles is the data set's own rows text (ids as 7.0 too).
    DataText text = dataset_text(dataset);
    // Replaces the head that dataset_text() set. The opening bracket moves here and the closing
    // one to the tail, so the rows' text between them needs no outer brackets of its own.
    text.head = whole.substr(0, cut) + R"("data":[)";
    // Continues after the nine characters of the marker, so for `"data":[],"column_ids":[0]` the
    // tail begins `],"column_ids":[0]`. Head, rows and tail in that order make one complete JSON
    // object.
    text.tail = std::string(1, ']').append(whole, cut + EMPTY_DATA.size());
    return text;
}

}  // namespace ombrel::api
