// The bounds_filter node type: splits a data set into the designs within bounds (`output`) and
// the others (`rejected`).
#include <boost/json/array.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/compute_pool.hpp"
#include "platform/record/record.hpp"
#include "platform/support/error.hpp"
#include "tulmex_ombrel/nodes/data_processing/bounds_filter/bounds_filter.hpp"
#include "tulmex_ombrel/nodes/data_processing/bounds_filter/metadata_types.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/nodes/plugin_api.hpp"

namespace ombrel::nodes::bounds_filter {
namespace {

namespace bj = boost::json;

// An element of the "bounds" list rather than a node's configuration, hence RecordType::make and
// not derive_config_type. Only the parameter name is required; leaving out both sides gives a
// bound that constrains no present value.
const record::RecordTypePtr& parameter_bound_type() {
    using namespace record;
    // Unknown members are refused: a misspelt "lowr" would otherwise leave the bound open
    // without a word.
    static const RecordTypePtr type = RecordType::make({
        .name = "ParameterBound",
        .description = "Bounds on the values of one parameter, by name; an absent side is open",
        .fields =
            {
                {.name = "parameter", .type = string_t(), .description = "Parameter name"},
                {.name = "lower",
                 .type = optional(number_t()),
                 .description = "Smallest value kept",
                 .default_value = nullptr},
                {.name = "upper",
                 .type = optional(number_t()),
                 .description = "Largest value kept",
                 .default_value = nullptr},
            },
        .extra = Extra::forbid,
    });
    return type;
}

// With the defaults there are no checks, so every design goes to `output` and `rejected` has none.
// The member names are the keys that options_from reads.
const record::RecordTypePtr& bounds_filter_config() {
    using namespace record;
    static const RecordTypePtr type = derive_config_type({
        .name = "BoundsFilterConfig",
        .description = "Configuration of the bounds filter node",
        .fields =
            {
                {.name = "bounds",
                 .type = list_of(record_of(parameter_bound_type())),
                 .description = "Bounds that every kept design meets",
                 .default_value = bj::array{}},
                {.name = "use_registry_bounds",
                 .type = boolean_t(),
                 .description = "Also require every design variable to lie within its registry "
                                "bounds, where both are present",
                 .default_value = false},
                {.name = "keep_missing",
                 .type = boolean_t(),
                 .description = "Let a missing value pass its bounds",
                 .default_value = false},
            },
    });
    return type;
}

// A missing member and an explicit null both mean an open side. to_number is used because JSON
// keeps 5 as an integer: it yields 5.0 here, where as_double would throw.
std::optional<double> optional_number(const bj::object& o, std::string_view key) {
    const bj::value* v = o.if_contains(key);
    if (!v || v->is_null()) return std::nullopt;
    return v->to_number<double>();
}

// Copies the validated record into plain options that the pool thread can own. The order of the
// bounds is kept, so when several are faulty the first in the configuration is the one reported.
// That a lower side does not exceed its upper one is checked later, in column_checks, not here.
BoundsFilterOptions options_from(const record::Record& config) {
    BoundsFilterOptions options;
    for (const bj::value& b : config.get("bounds").as_array()) {
        const bj::object& o = b.as_object();
        // at() throws when the name is absent, which fits a required field; the two sides go
        // through optional_number because they may be left out.
        options.bounds.push_back({.parameter = std::string(o.at("parameter").as_string()),
                                  .lower = optional_number(o, "lower"),
                                  .upper = optional_number(o, "upper")});
    }
    options.use_registry_bounds = config.get_bool("use_registry_bounds");
    options.keep_missing = config.get_bool("keep_missing");
    return options;
}

// Connects the filter to the workflow: configuration and input in, two data sets out. The
// filtering rules themselves are in bounds_filter.cpp, which knows nothing of nodes.
class BoundsFilterNode : public WorkflowNode {
  public:
    OMBREL_NODE_CLASS(BoundsFilterNode)
    using WorkflowNode::WorkflowNode;

    Schema get_input_schema() const override { return {{"dataset", dataset_type()}}; }
    // These names are the keys under which execute_impl stores its results, so the two have to
    // change together.
    Schema get_output_schema() const override {
        return {{"output", dataset_type()}, {"rejected", dataset_type()}};
    }

    // Takes the input, splits it on the compute pool, then attaches the counts to the kept half.
    boost::asio::awaitable<OutputMap> execute_impl(const InputValues& inputs) override {
        const Value* input = inputs.find("dataset");
        if (!input) throw ValueError("Missing required input: dataset");
        // Held as a pointer to const: the filter builds new data sets and leaves its input as it
        // was for other holders.
        std::shared_ptr<const models::DataSet> dataset = input->as_dataset();

        // Named before the co_await (see compute_pool.hpp).
        auto work = [dataset, options = options_from(config)] {
            // The closure has its own copy of the pointer, which keeps the data set alive on the
            // pool thread. It is copied, not moved, because the input's design count is still
            // needed after the await.
            return split_by_bounds(*dataset, options);
        };
        BoundsSplit split = co_await async::run_on_compute_pool(std::move(work));

        OutputMap out;
        // split.kept is copied here, not moved: braced initializers are evaluated in order, so a
        // move into .data would leave the pointer null when .metadata asks for its count. For 10
        // designs of which 7 pass, the counts are 10, 7 and 3.
        out.insert_or_assign("output", NodeOutput{.data = Value(split.kept),
                                                  .metadata = make_bounds_filter_metadata(
                                                      dataset->n_designs(), split.kept->n_designs(),
                                                      split.rejected->n_designs())});
        // Set even when no design was rejected, and without metadata, since the counts on `output`
        // already cover both halves.
        out.insert_or_assign("rejected", NodeOutput{.data = Value(split.rejected)});
        co_return out;
    }
};

}  // namespace
}  // namespace ombrel::nodes::bounds_filter

// The metadata type goes in as an additional class, beside the node and its config type. The
// element type of "bounds" is not listed separately; it is reached through the config type that
// refers to it.
OMBREL_PLUGIN(
    ombrel::nodes::plugin::node_class<ombrel::nodes::bounds_filter::BoundsFilterNode>(),
    ombrel::nodes::plugin::config_type(ombrel::nodes::bounds_filter::bounds_filter_config()),
    ombrel::nodes::plugin::other_class(ombrel::nodes::bounds_filter::bounds_filter_metadata_type()))
