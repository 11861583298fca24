// An example node type: multiplies every parameter column of a data set by a factor and
// leaves the design ids as they are.
#include <memory>

#include "tulmex_ombrel/models/dataset.hpp"
#include "tulmex_ombrel/nodes/plugin_api.hpp"

namespace {

using namespace ombrel::nodes;
namespace rec = ombrel::record;

const rec::RecordTypePtr& scale_config() {
    static const auto type = derive_config_type({
        .name = "ScaleConfig",
        .description = "Configuration of the Scale Values node",
        .fields = {{.name = "factor",
                    .type = rec::number_t(),
                    .description = "Factor applied to every parameter column",
                    .default_value = 2.0,
                    .constraints = {.gt = 0.0}}},
    });
    return type;
}

class ScaleNode : public WorkflowNode {
  public:
    OMBREL_NODE_CLASS(ScaleNode)
    using WorkflowNode::WorkflowNode;

    boost::asio::awaitable<OutputMap> execute_impl(const InputValues& inputs) override {
        // Inputs are shared with the source node: work on a copy.
        const auto& source = inputs.at("dataset").as_dataset();
        ombrel::models::Matrix data = source->data();
        const double factor = config.get_double("factor");
        if (data.cols() > 1) data.rightCols(data.cols() - 1) *= factor;
        auto scaled = std::make_shared<ombrel::models::DataSet>(
            source->name() + " (scaled)", std::move(data), source->column_ids(), source->registry(),
            source->description());
        OutputMap out;
        out.insert_or_assign("output", NodeOutput{.data = Value(std::move(scaled))});
        co_return out;
    }

    Schema get_input_schema() const override { return {{"dataset", dataset_type()}}; }
    Schema get_output_schema() const override { return {{"output", dataset_type()}}; }
};

}  // namespace

OMBREL_PLUGIN(ombrel::nodes::plugin::node_class<ScaleNode>(),
              ombrel::nodes::plugin::config_type(scale_config()))
