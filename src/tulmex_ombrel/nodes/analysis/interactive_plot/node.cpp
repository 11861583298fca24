// The interactive_plot node type: a plotly.js figure of a data set, also served by GET figure.
#include <boost/json/object.hpp>
#include <memory>
#include <string>
#include <utility>

#include "platform/async/compute_pool.hpp"
#include "platform/record/record.hpp"
#include "platform/support/error.hpp"
#include "tulmex_ombrel/nodes/analysis/interactive_plot/figure_builder.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/nodes/plugin_api.hpp"

namespace ombrel::nodes::interactive_plot {
namespace {

// Declares a workflow node that turns its config into PlotOptions, builds the figure on the
// compute pool and returns it as the output "figure". The GET endpoint computes nothing:
// find_operation maps its handler name to a call of last_figure, which reads the stored output, so
// a run has to come first. The enum and config types are built once, on first use, and the closing
// registration passes the config type on with the node class.
const record::EnumTypePtr& plot_type_enum() {
    static const record::EnumTypePtr e = std::make_shared<const record::EnumType>(record::EnumType{
        .name = "PlotType", .description = "Kind of figure", .values = plot_type_names.names()});
    return e;
}

// The field names are the keys execute_impl reads from config, so a rename has to be made in both
// places. The default plot_type must be one of the names in plot_type_names, because
// parse_plot_type matches against the same table.
const record::RecordTypePtr& interactive_plot_config() {
    using namespace record;
    auto optional_name = [](const char* name, const char* description) {
        return Field{.name = name,
                     .type = optional(string_t()),
                     .description = description,
                     .default_value = nullptr};
    };
    static const RecordTypePtr type = derive_config_type({
        .name = "InteractivePlotConfig",
        .description = "Configuration of the interactive plot node",
        .fields =
            {
                {.name = "plot_type",
                 .type = enum_of(plot_type_enum()),
                 .description = "Kind of figure: scatter, parallel_coordinates, histogram or "
                                "pareto (two minimised objectives)",
                 .default_value = "scatter"},
                optional_name("x",
                              "Parameter on the x axis (default: the first column after "
                              "the design id; for pareto the first objective)"),
                optional_name("y",
                              "Parameter on the y axis (default: the second column after "
                              "the design id; for pareto the second objective)"),
                optional_name("color",
                              "Parameter that colours the markers or lines (scatter, "
                              "parallel_coordinates)"),
                optional_name("title", "Figure title (default: made from the columns shown)"),
            },
    });
    return type;
}

class InteractivePlotNode : public WorkflowNode {
  public:
    OMBREL_NODE_CLASS(InteractivePlotNode)
    using WorkflowNode::WorkflowNode;

    // execute_impl looks its input up as "dataset", and both execute_impl and last_figure use
    // "figure", so these keys have to change together.
    Schema get_input_schema() const override { return {{"dataset", dataset_type()}}; }
    Schema get_output_schema() const override { return {{"figure", dict_type()}}; }

    // handler_name is the string find_operation compares with. If the two differ, find_operation
    // returns nullopt for this endpoint.
    static std::vector<NodeEndpointDefinition> get_custom_endpoints() {
        return {NodeEndpointDefinition{
            .path = "figure",
            .method = "GET",
            .handler_name = "get_figure",
            .response_model = nullptr,
            .request_model = nullptr,
            .summary = "Last figure of an interactive plot node",
            .description = "The figure of the node's last successful run, in the JSON form "
                           "plotly.js renders ({data, layout}).",
            .tags = {}}};
    }

    std::optional<NodeOperation> find_operation(std::string_view handler_name) override {
        if (handler_name != "get_figure") return std::nullopt;
        NodeOperation op;
        // The lambda is a coroutine and captures nothing. The node arrives as an argument, so the
        // coroutine does not depend on the lambda object or on the node that created the
        // operation.
        op.call = [](WorkflowNode& node, const record::Record*,
                     workflow::WorkflowGraph*) -> boost::asio::awaitable<boost::json::value> {
            // The operation receives the base class, so the cast checks that the node really is of
            // this type before last_figure is called.
            auto* plot = dynamic_cast<InteractivePlotNode*>(&node);
            if (!plot) throw TypeError("get_figure needs an interactive plot node");
            co_return plot->last_figure();
        };
        return op;
    }

    // The figure of the last successful run, executed or taken from the cache.
    boost::json::value last_figure() const {
        // No outputs at all, outputs without a "figure" entry, and a value that to_json cannot
        // convert all lead to the same error below.
        const NodeOutput* out = outputs ? outputs->find("figure") : nullptr;
        std::optional<boost::json::value> json = out ? to_json(out->data) : std::nullopt;
        if (!json) throw ValueError("Node '" + node_id + "' has no figure yet: run it first");
        return std::move(*json);
    }

    boost::asio::awaitable<OutputMap> execute_impl(const InputValues& inputs) override {
        const Value* input = inputs.find("dataset");
        if (!input) throw ValueError("Missing required input: dataset");
        // Holding a shared pointer, which the work lambda then copies, keeps the data set alive
        // while the pool reads it.
        std::shared_ptr<const models::DataSet> dataset = input->as_dataset();

        PlotOptions options;
        // An unknown plot type throws here, before any work is handed to the pool. Column names
        // are checked later, inside build_figure.
        options.type = parse_plot_type(config.get_string("plot_type"));
        options.x = config.get_optional_string("x");
        options.y = config.get_optional_string("y");
        options.color = config.get_optional_string("color");
        options.title = config.get_optional_string("title");

        // Named before the co_await (see compute_pool.hpp).
        auto work = [dataset, options = std::move(options)] {
            // Building the figure walks every row of the columns shown, so it runs on the pool.
            // The lambda owns its options and touches neither the node nor its config there.
            return from_json(build_figure(*dataset, options));
        };
        Value figure = co_await async::run_on_compute_pool(std::move(work));

        OutputMap out;
        out.insert_or_assign("figure", NodeOutput{.data = std::move(figure)});
        co_return out;
    }
};

}  // namespace
}  // namespace ombrel::nodes::interactive_plot

// The node class never refers to interactive_plot_config itself, so this is where the class and
// its config fields are brought together.
OMBREL_PLUGIN(
    ombrel::nodes::plugin::node_class<ombrel::nodes::interactive_plot::InteractivePlotNode>(),
    ombrel::nodes::plugin::config_type(ombrel::nodes::interactive_plot::interactive_plot_config()))
