// The answer records of the node-run, outputs, cache, execution-order and data-flow routes.
#include "tulmex_ombrel/api/node_answers.hpp"

#include <boost/json/array.hpp>

#include "tulmex_ombrel/api/answer_fields.hpp"
#include "tulmex_ombrel/api/designpool_records.hpp"
#include "tulmex_ombrel/nodes/registry.hpp"

namespace ombrel::api {

namespace bj = boost::json;
using record::Field;
using record::RecordType;
using record::RecordTypePtr;

namespace {

// Shorthand for the plain lists of ids and keys in the records further down.
record::Type strings() {
    return record::list_of(record::string_t());
}

// Numbers that answers write as null when they are NaN or an infinity.
record::Type written_number() {
    return record::optional(record::number_t());
}

// Built on the first call and then shared: a function-local static is initialised once even when
// threads call at the same time, and the returned reference stays valid until the process ends.
// The other record functions here work the same way.
const RecordTypePtr& dataset_parameter_record() {
    static const auto type = RecordType::make({
        .name = "DataSetParameter",
        .description = "One parameter of a data set's registry",
        .fields = {required("id", record::integer_t(), "Parameter id, the id of its column"),
                   required("name", record::string_t(), "Parameter name"),
                   required("type", record::enum_of(parameter_type_enum()), "Parameter kind"),
                   nullable("lower_bound", record::number_t(), "Lower bound"),
                   nullable("upper_bound", record::number_t(), "Upper bound"),
                   required("is_objective", record::boolean_t(), "Whether it is an objective"),
                   required("is_constraint", record::boolean_t(), "Whether it is a constraint")},
    });
    return type;
}

// Asking for the parameter record through its function, inside the initialiser, makes sure that
// record exists before this one refers to it, whichever of them is asked for first.
const RecordTypePtr& dataset_registry_record() {
    static const auto type = RecordType::make({
        .name = "DataSetRegistry",
        .fields = {required("parameters",
                            record::list_of(record::record_of(dataset_parameter_record())),
                            "The parameters in id order")},
    });
    return type;
}

// Subclasses match as well, so a class derived from a known one gets the form of its base. The
// class test comes first, so a descriptor that is not a class is never asked about its ancestry.
bool is_named(const nodes::TypeDescriptor& t, const nodes::TypeDescriptor& named) {
    return t.is_class() && t.is_subclass_of(named);
}

// `top`: the output's value itself, which alone may be a data set or a numeric array.
record::Type data_type(const nodes::TypeDescriptor& t, bool top) {
    using nodes::TypeKind;
    // Turns a declared type into the type the documentation shows, calling itself for the
    // arguments of lists, dicts and unions. A kind or origin without a case of its own becomes
    // any_t, which promises nothing about the value.
    switch (t.kind()) {
        case TypeKind::NAMED:
            // The full record applies only to a data set that is the output itself. Inside a
            // container, as in a list of data sets, the element is documented as any_t, because
            // the data set form is not used there.
            if (is_named(t, nodes::dataset_type()))
                return top ? record::record_of(dataset_form_record()) : record::any_t();
            // At the top, a rank 0 array is a bare number such as 2.5 and a rank 2 array is a list
            // like [[1, 2], [3, 4]]. The element type of the list stays open because the declared
            // type is not asked for a rank.
            if (is_named(t, nodes::ndarray_type())) {
                if (!top) return record::any_t();
                // Rank 0 is its number; higher ranks nest lists as deep as the rank.
                return record::any_of({written_number(), record::list_of(record::any_t())});
            }
            // The first matching test decides, and is_named accepts subclasses, so a type that
            // descends from two of the named classes takes the earlier form. Keep bool ahead of
            // int when adding tests: if bool counts as a kind of int, the swapped order would
            // document booleans as integers.
            if (is_named(t, nodes::bool_type())) return record::boolean_t();
            if (is_named(t, nodes::int_type())) return record::integer_t();
            if (is_named(t, nodes::float_type())) return written_number();
            if (is_named(t, nodes::str_type())) return record::string_t();
            if (is_named(t, nodes::dict_type())) return record::map_of(record::any_t());
            if (is_named(t, nodes::list_type())) return record::list_of(record::any_t());
            // Needed before the fallback below, which would otherwise document a bare none type as
            // a JSON object.
            if (is_named(t, nodes::none_type())) return record::any_t();
            // A plug-in's own class, which answers carry as a plain JSON record.
            return record::map_of(record::any_t());
        // The recursive calls pass false for top, since whatever sits in a container is no longer
        // the output itself. A list of floats becomes a list of nullable numbers, while a list of
        // arrays becomes a list of any_t.
        case TypeKind::GENERIC: {
            const auto& args = t.arguments();
            const auto origin = t.origin();
            // A list without arguments says nothing about its elements, so they are any_t; the
            // size test also guards args[0].
            if (origin && is_named(*origin, nodes::list_type()))
                return record::list_of(args.empty() ? record::any_t() : data_type(args[0], false));
            // Only the value type, args[1], is used, because keys of a JSON object are strings
            // whatever the declared key type is. A dict from str to a list of int becomes a map
            // whose values are integer lists; with fewer than two arguments the values are any_t.
            if (origin && is_named(*origin, nodes::dict_type()))
                return record::map_of(args.size() < 2 ? record::any_t()
                                                      : data_type(args[1], false));
            return record::any_t();
        }
        // A union adds no nesting, so top is handed on unchanged: an output declared as a data set
        // or none still gets the full data set record.
        case TypeKind::UNION: {
            std::vector<record::Type> forms;
            for (const auto& member : t.arguments())
                if (!(member == nodes::none_type())) forms.push_back(data_type(member, top));
            return record::any_of(std::move(forms));
        }
        // Kinds not handled above are documented without restriction instead of being refused, so
        // an unusual declaration in a plug-in does not stop the records from being built.
        default:
            return record::any_t();
    }
}

}  // namespace

// The entries of column_ids and the cells of a row run in parallel: with column_ids [0, 3, 7], the
// second cell of a row belongs to the parameter whose id is 3. Cells are nullable numbers because
// NaN and infinities are written as null.
const RecordTypePtr& dataset_form_record() {
    static const auto type = RecordType::make({
        .name = "DataSet",
        .description = "A data set: one row per design, the design id first",
        .fields = {required("type", record::string_t(), "Always \"DataSet\""),
                   required("name", record::string_t(), "Data set name"),
                   nullable("description", record::string_t(), "Data set description"),
                   required("created_date", record::timestamp_t(), "Creation time"),
                   required("updated_date", record::timestamp_t(), "Last update time"),
                   required("n_designs", record::integer_t(), "Number of designs (rows)"),
                   required("n_columns", record::integer_t(), "Number of columns"),
                   required("column_ids", record::list_of(record::integer_t()),
                            "Parameter id of each column, 0 for the design id"),
                   required("data", record::list_of(record::list_of(written_number())),
                            "The matrix, row by row; null marks a missing value"),
                   required("registry", record::record_of(dataset_registry_record()),
                            "The data set's parameters")},
    });
    return type;
}

// The way into data_type from outside: it sets top, so the declared type is read as the output's
// own value and may take the data set or array form.
record::Type output_data_type(const nodes::TypeDescriptor& declared) {
    return data_type(declared, true);
}

// Collects one form for each declared output of the registered node types and offers them as
// alternatives of a single `data` field. Unlike the records around it, the result is built anew on
// each call, from the registry as it stands then. Node types registered afterwards are missing
// from it, so fill the registry first.
NodeAnswerRecords node_answer_records(const nodes::NodeRegistry& registry) {
    std::vector<record::Type> forms;
    for (const std::string& node_type : registry.list_nodes())
        for (const auto& [key, declared] : registry.declared_output_schema(node_type))
            if (!(declared == nodes::none_type()))  // only null, which `data` allows anyway
                forms.push_back(output_data_type(declared));
    // With no node types, or only outputs declared as none, there would be no alternative to
    // offer; any_t keeps the union from being empty.
    if (forms.empty()) forms.push_back(record::any_t());
    // The three fields are made once and copied into both the keyed entry and the single-output
    // answer, so the two describe an output in the same words and types.
    const Field created =
        required("created_at", record::timestamp_t(), "When the output was produced");
    const Field has_data =
        required("has_data", record::boolean_t(), "Whether the output holds data (not null)");
    // The forms are moved into the field here, so the vector must not be used below. Null is
    // allowed around the whole union, which is why none outputs were skipped while collecting.
    const Field data =
        nullable("data", record::any_of(std::move(forms)),
                 "The output's value: a data set as its JSON form, a numeric array as nested "
                 "lists, other values as JSON shows them");
    NodeAnswerRecords out;
    // Must be set before the outputs record below, which takes this pointer as the type of its map
    // values. The entry carries no key, because there the key is the map's.
    out.output_entry = RecordType::make({
        .name = "NodeOutputEntry",
        .description = "One output of a node",
        .fields = {created, has_data, data},
    });
    // The same output in flat form: the node id and the key stand beside the data, since no
    // surrounding map names them.
    out.output = RecordType::make({
        .name = "NodeOutputResponse",
        .description = "One output of a node, asked for by its key",
        .fields = {required("node_id", record::string_t(), "Node ID"),
                   required("output_key", record::string_t(), "Output key"), created, has_data,
                   data},
    });
    // An answer nests as {"node_id": "node_5", "outputs": {"result": {"created_at": ...,
    // "has_data": true, "data": ...}}}, with one entry record per key.
    out.outputs = RecordType::make({
        .name = "NodeOutputsResponse",
        .description = "All outputs of a node, keyed by output key, in the node's order",
        .fields = {required("node_id", record::string_t(), "Node ID"),
                   required("outputs", record::map_of(record::record_of(out.output_entry)),
                            "The outputs by key")},
    });
    return out;
}

// Holds no value, only whether there is one, so the report of a run does not grow with the size of
// the matrices it produced.
const RecordTypePtr& node_output_summary_record() {
    static const auto type = RecordType::make({
        .name = "NodeOutputSummary",
        .fields = {required("has_data", record::boolean_t(),
                            "Whether the output holds data (not null)"),
                   required("created_at", record::timestamp_t(), "When the output was produced")},
    });
    return type;
}

// Its outputs map uses the summary record and not NodeOutputEntry; the values themselves are
// described by the records from node_answer_records.
const RecordTypePtr& node_execution_report_record() {
    static const auto type = RecordType::make({
        .name = "NodeExecutionReport",
        .description = "The result of running one node",
        .fields = {required("node_id", record::string_t(), "Node ID"),
                   required("status", record::string_t(), "Node status after the run"),
                   nullable("execution_time", record::number_t(), "Execution time in seconds"),
                   required("outputs",
                            record::map_of(record::record_of(node_output_summary_record())),
                            "The outputs the run returned, by key"),
                   required("message", record::string_t(), "\"Node executed successfully\"")},
    });
    return type;
}

// The size and the keys may disagree on purpose: with caching off and three entries left in the
// cache, cache_size is 3 while cache_keys is empty. Readers should not take the length of the key
// list for the size.
const RecordTypePtr& node_cache_info_record() {
    static const auto type = RecordType::make({
        .name = "NodeCacheInfo",
        .description = "The node's output cache",
        .fields = {required("node_id", record::string_t(), "Node ID"),
                   required("cache_enabled", record::boolean_t(), "Whether caching is enabled"),
                   required("cache_size", record::integer_t(),
                            "Entries in the cache, counted whether or not caching is on"),
                   required("cache_keys", strings(),
                            "The cache's keys in the order they were added; empty when caching "
                            "is off"),
                   required("last_execution_cached", record::boolean_t(),
                            "Whether the node's status is \"cached\"")},
    });
    return type;
}

const RecordTypePtr& execution_order_response_record() {
    static const auto type = RecordType::make({
        .name = "ExecutionOrderResponse",
        .fields = {required("workflow_id", record::string_t(), "Workflow ID"),
                   required("execution_order", strings(), "Node ids in the order they run"),
                   required("is_valid_dag", record::boolean_t(), "Whether the graph has no cycle"),
                   required("node_count", record::integer_t(), "Number of nodes"),
                   required("connection_count", record::integer_t(), "Number of connections")},
    });
    return type;
}

// One element of an input's list in DataFlowNode, naming the source by node and output key. It
// carries no value.
const RecordTypePtr& node_input_record() {
    static const auto type = RecordType::make({
        .name = "NodeInputRecord",
        .description = "Where one value of an input comes from",
        .fields = {required("source_node_id", record::string_t(), "Source node ID"),
                   required("output_key", record::string_t(), "Source output key")},
    });
    return type;
}

// The record has no id field because its id is the key under which DataFlowResponse holds it. Each
// input key maps to a list, so an input fed by two sources shows two records.
const RecordTypePtr& data_flow_node_record() {
    static const auto type = RecordType::make({
        .name = "DataFlowNode",
        .fields = {required("name", record::string_t(), "Node name"),
                   required("type", record::string_t(), "Node type, or \"unknown\""),
                   required("status", record::string_t(), "Node status"),
                   required("has_outputs", record::boolean_t(), "Whether node has outputs"),
                   required("inputs",
                            record::map_of(record::list_of(record::record_of(node_input_record()))),
                            "Recorded inputs by input key, in the order of first recording"),
                   required("output_keys", strings(), "Keys of the node's current outputs")},
    });
    return type;
}

// An edge of the graph, in contrast to the recorded inputs of a node: source and source_output
// name where it starts, target and target_input where it ends.
const RecordTypePtr& data_flow_connection_record() {
    static const auto type = RecordType::make({
        .name = "DataFlowConnection",
        .fields = {required("source", record::string_t(), "Source node ID"),
                   required("target", record::string_t(), "Target node ID"),
                   required("source_output", record::string_t(), "Source output key"),
                   required("target_input", record::string_t(), "Target input key")},
    });
    return type;
}

// Joins the node and edge records into one picture of the workflow. Here execution_order may be
// null, whereas ExecutionOrderResponse requires a list, so a client reading both must handle the
// null only in this one.
const RecordTypePtr& data_flow_response_record() {
    static const auto type = RecordType::make({
        .name = "DataFlowResponse",
        .fields = {required("workflow_id", record::string_t(), "Workflow ID"),
                   required("nodes", record::map_of(record::record_of(data_flow_node_record())),
                            "The nodes by id, in the order they were added"),
                   required("connections",
                            record::list_of(record::record_of(data_flow_connection_record())),
                            "The edges in the order they were added"),
                   nullable("execution_order", strings(),
                            "The execution order the workflow holds; null when none has been "
                            "computed since the last change of nodes or edges"),
                   required("is_valid_dag", record::boolean_t(), "Whether the graph has no cycle")},
    });
    return type;
}

// Counts open streams, so one client holding two of them counts as two.
const RecordTypePtr& subscriber_count_response_record() {
    static const auto type = RecordType::make({
        .name = "SubscriberCountResponse",
        .fields = {required("workflow_id", record::string_t(), "Workflow ID"),
                   required("subscriber_count", record::integer_t(),
                            "Number of open event streams of the workflow")},
    });
    return type;
}

}  // namespace ombrel::api
