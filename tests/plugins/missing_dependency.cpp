// A unit that needs a library the loader cannot find.
#include "tulmex_ombrel/nodes/plugin_api.hpp"

// Declared by hand and defined in missing_dependency_lib.cpp, so this unit is left with a symbol
// that only that library provides.
int ombrel_test_missing_dependency();

namespace {

using namespace ombrel::nodes;

class NeedyNode : public WorkflowNode {
  public:
    OMBREL_NODE_CLASS(NeedyNode)
    using WorkflowNode::WorkflowNode;
    boost::asio::awaitable<OutputMap> execute_impl(const InputValues&) override {
        OutputMap out;
        // The unit's one use of the library. Without this call nothing here would refer to it, and
        // the unit could load without the library.
        out.insert_or_assign("output", NodeOutput{.data = Value(ombrel_test_missing_dependency())});
        co_return out;
    }
    Schema get_input_schema() const override { return {}; }
    Schema get_output_schema() const override { return {{"output", int_type()}}; }
};

const ombrel::record::RecordTypePtr& needy_config() {
    static const auto type = derive_config_type({.name = "NeedyConfig"});
    return type;
}

}  // namespace

OMBREL_PLUGIN(ombrel::nodes::plugin::node_class<NeedyNode>(),
              ombrel::nodes::plugin::config_type(needy_config()))
