/*
 * Supplies the store tests with a node type whose result is steered by its configuration.
 * Registration and contract_node() use the same configuration type, so a node built directly and
 * one made through the registry follow the same fields and defaults. Each execution adds to one
 * process-wide counter, which lets a test tell whether a node really ran.
 */
#include "contract_nodes.hpp"

#include <boost/asio/awaitable.hpp>
#include <mutex>

#include "tulmex_ombrel/models/dataset.hpp"
#include "tulmex_ombrel/nodes/plugin_api.hpp"
#include "tulmex_ombrel/nodes/registry.hpp"

namespace ombrel::storage::testing {

namespace {

// Atomic, so runs on different threads are all counted. Nothing here sets it back to zero, so a
// test should compare the count before and after.
std::atomic<int> runs{0};

// Built on first use and then shared. The defaults describe a source node that puts out a data set
// with an empty name.
const record::RecordTypePtr& contract_config() {
    static const record::RecordTypePtr type = nodes::derive_config_type({
        .name = "StoreContractConfig",
        .fields = {{.name = "label", .type = record::string_t(), .default_value = ""},
                   {.name = "as_object", .type = record::boolean_t(), .default_value = false},
                   {.name = "takes_input", .type = record::boolean_t(), .default_value = false}},
    });
    return type;
}

// Defines no JSON form of its own, only a class and a text form.
class Opaque : public nodes::PluginObject {
  public:
    static const ClassInfo& static_class_info() {
        static const ClassInfo info("Opaque", {});
        return info;
    }
    const ClassInfo& class_info() const override { return static_class_info(); }
    std::string text_form() const override { return "Opaque()"; }
};

class ContractNode : public nodes::WorkflowNode {
  public:
    OMBREL_NODE_CLASS(ContractNode)
    using WorkflowNode::WorkflowNode;

    boost::asio::awaitable<nodes::OutputMap> execute_impl(
        const nodes::InputValues& inputs) override {
        // Counted before the first branch, so each path through the step adds exactly one.
        ++runs;
        nodes::OutputMap out;
        // Decided by whether a value arrived, not by takes_input, and ahead of as_object: a node
        // given an input hands it on even when as_object is set.
        if (const nodes::Value* v = inputs.find("dataset")) {
            out.insert_or_assign("output", nodes::NodeOutput{.data = *v});
            co_return out;
        }
        if (config.get_bool("as_object")) {
            out.insert_or_assign("output", nodes::NodeOutput{.data = std::make_shared<Opaque>()});
            co_return out;
        }
        auto registry = std::make_shared<models::ParameterRegistry>();
        // The id returned here labels the second matrix column below; the first column has id 0.
        // The ids must stay in the order of the columns.
        const auto x = registry->add_parameter("x", models::ParameterType::DESIGN_VARIABLE,
                                               {.lower_bound = 0.0, .upper_bound = 1.0});
        models::Matrix m(2, 2);
        m << 1, 0.25, 2, 0.5;
        out.insert_or_assign("output",
                             nodes::NodeOutput{.data = std::make_shared<models::DataSet>(
                                                   config.get_string("label"), m,
                                                   std::vector<std::int64_t>{0, x}, registry)});
        co_return out;
    }
    // With takes_input false the schema is empty, which makes the node a source.
    nodes::Schema get_input_schema() const override {
        if (!config.get_bool("takes_input")) return {};
        return {{"dataset", nodes::dataset_type()}};
    }
    nodes::Schema get_output_schema() const override { return {{"output", nodes::dataset_type()}}; }
};

}  // namespace

void register_contract_nodes() {
    static std::once_flag once;
    // Makes repeated calls harmless, from several threads too. If the registration throws,
    // call_once leaves the flag unset and the next call tries again.
    std::call_once(once, [] {
        auto cls = nodes::plugin::node_class<ContractNode>().node_class;
        nodes::get_node_registry().register_node(
            CONTRACT_NODE_TYPE, cls, contract_config(),
            nodes::NodeMetadata{.node_type = CONTRACT_NODE_TYPE,
                                .name = "Store Contract Node",
                                .description = "A node for the store contract tests",
                                .group = nodes::NodeGroup::PROCESSING,
                                .version = "1.0.0",
                                .tags = {}});
    });
}

int contract_node_runs() {
    return runs;
}

std::shared_ptr<nodes::WorkflowNode> contract_node(const std::string& id,
                                                   const ContractNodeOptions& options) {
    // Registering first means that whoever holds such a node can rely on its type being in the
    // registry.
    register_contract_nodes();
    // Passing the options through validate() gives the node a checked configuration, as the record
    // type defines it.
    return std::make_shared<ContractNode>(
        id, contract_config()->validate(boost::json::object{{"name", id},
                                                            {"label", options.label},
                                                            {"as_object", options.as_object},
                                                            {"takes_input", options.takes_input}}));
}

}  // namespace ombrel::storage::testing
