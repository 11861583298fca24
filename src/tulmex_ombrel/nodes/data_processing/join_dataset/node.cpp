// The join_dataset node type: joins the data sets of every edge into one, by rows or columns.
#include <memory>
#include <string>
#include <utility>

#include "platform/async/compute_pool.hpp"
#include "platform/record/record.hpp"
#include "platform/support/error.hpp"
#include "tulmex_ombrel/nodes/data_processing/join_dataset/join_datasets.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/nodes/plugin_api.hpp"

namespace ombrel::nodes::join_dataset {
namespace {

// Defines the join node: its configuration type, its input and output schema, and the coroutine
// that runs the join. Execution gathers the connected data sets, reads the mode and name from the
// configuration, runs join_datasets on the compute pool and returns the result under "output". The
// mode names come from join_mode_names, so the configuration and parse_join_mode accept the same
// words.
const record::EnumTypePtr& join_mode_enum() {
    static const record::EnumTypePtr e = std::make_shared<const record::EnumType>(record::EnumType{
        .name = "JoinMode",
        .description = "rows: stack the designs of every input; columns: inner join on design id",
        .values = join_mode_names.names()});
    return e;
}

const record::RecordTypePtr& join_dataset_config() {
    using namespace record;
    // Built on the first call and shared from then on. The default must stay one of the names in
    // join_mode_names.
    static const RecordTypePtr type = derive_config_type({
        .name = "JoinDatasetConfig",
        .description = "Configuration of the join node",
        .fields = {{.name = "mode",
                    .type = enum_of(join_mode_enum()),
                    .description = "rows: the designs of every input, parameters matched by name "
                                   "and type; columns: the designs present in every input, with "
                                   "the columns of all of them",
                    .default_value = "rows"}},
    });
    return type;
}

class JoinDatasetNode : public WorkflowNode {
  public:
    OMBREL_NODE_CLASS(JoinDatasetNode)
    using WorkflowNode::WorkflowNode;

    Schema get_input_schema() const override { return {{"dataset", list_of(dataset_type())}}; }
    Schema get_output_schema() const override { return {{"output", dataset_type()}}; }

    boost::asio::awaitable<OutputMap> execute_impl(const InputValues& inputs) override {
        // Stays empty when nothing is connected; the join then raises the ValueError that asks for
        // a data set.
        DataSets datasets;
        if (const Value* input = inputs.find("dataset"))
            for (const Value& v : input->as_list()) datasets.push_back(v.as_dataset());
        // Parsed before the work is handed over, so a bad mode fails without using the pool.
        const JoinMode mode = parse_join_mode(config.get_string("mode"));

        // Named before the co_await (see compute_pool.hpp).
        auto work = [datasets = std::move(datasets), mode, name = config.get_string("name")] {
            // The lambda owns its list of shared pointers, which keeps the inputs alive while the
            // pool works on them.
            return std::make_shared<models::DataSet>(join_datasets(datasets, mode, name));
        };
        std::shared_ptr<models::DataSet> joined =
            co_await async::run_on_compute_pool(std::move(work));

        OutputMap out;
        out.insert_or_assign("output", NodeOutput{.data = Value(std::move(joined))});
        co_return out;
    }
};

}  // namespace
}  // namespace ombrel::nodes::join_dataset

OMBREL_PLUGIN(
    ombrel::nodes::plugin::node_class<ombrel::nodes::join_dataset::JoinDatasetNode>(),
    ombrel::nodes::plugin::config_type(ombrel::nodes::join_dataset::join_dataset_config()))
