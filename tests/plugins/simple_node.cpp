// A plug-in with one node class, named by TEST_NODE_CLASS, and its configuration type.
#include "tulmex_ombrel/nodes/plugin_api.hpp"

#ifndef TEST_NODE_CLASS
#error "TEST_NODE_CLASS names the node class"
#endif

namespace {

using namespace ombrel::nodes;

// The macro supplies the class name here, in OMBREL_NODE_CLASS and in the entry below, so one
// source gives differently named node classes.
class TEST_NODE_CLASS : public WorkflowNode {
  public:
    OMBREL_NODE_CLASS(TEST_NODE_CLASS)
    using WorkflowNode::WorkflowNode;

    boost::asio::awaitable<OutputMap> execute_impl(const InputValues&) override {
        OutputMap out;
        // The output is the name held in the class info, which tells a test whose node ran.
        out.insert_or_assign("output", NodeOutput{.data = Value(static_class_info().name())});
        co_return out;
    }
    Schema get_input_schema() const override { return {}; }
    Schema get_output_schema() const override { return {{"output", str_type()}}; }
};

// The configuration type keeps this name whatever TEST_NODE_CLASS is.
const ombrel::record::RecordTypePtr& simple_config() {
    static const auto type = derive_config_type({.name = "SimpleConfig"});
    return type;
}

}  // namespace

OMBREL_PLUGIN(ombrel::nodes::plugin::node_class<TEST_NODE_CLASS>(),
              ombrel::nodes::plugin::config_type(simple_config()))
