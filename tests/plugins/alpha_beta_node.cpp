// Two node classes and two configuration types in one unit: discovery takes the ones whose
// names sort last (BetaNode, BetaConfig), whatever order the unit lists them in.
#include "tulmex_ombrel/nodes/plugin_api.hpp"

namespace {

using namespace ombrel::nodes;

// Shared body of both node classes. It answers with Word, a space and the "name" input: "beta Ada"
// for "Ada", "beta ?" when the input is absent.
template <const char* Word>
class Greeter : public WorkflowNode {
  public:
    using WorkflowNode::WorkflowNode;
    boost::asio::awaitable<OutputMap> execute_impl(const InputValues& inputs) override {
        const Value* name = inputs.find("name");
        OutputMap out;
        out.insert_or_assign("output", NodeOutput{.data = Value(std::string(Word) + " " +
                                                                (name ? name->as_string() : "?"))});
        co_return out;
    }
    Schema get_input_schema() const override { return {{"name", str_type()}}; }
    Schema get_output_schema() const override { return {{"output", str_type()}}; }
};

// Named arrays and not literals, because a string literal cannot be a template argument.
constexpr char kAlpha[] = "alpha";
constexpr char kBeta[] = "beta";

class AlphaNode : public Greeter<kAlpha> {
  public:
    OMBREL_NODE_CLASS(AlphaNode)
    using Greeter::Greeter;
};

class BetaNode : public Greeter<kBeta> {
  public:
    OMBREL_NODE_CLASS(BetaNode)
    using Greeter::Greeter;
};

// The static is built on the first call, so every later call hands back the same type pointer.
const ombrel::record::RecordTypePtr& alpha_config() {
    static const auto type = derive_config_type({.name = "AlphaConfig"});
    return type;
}
const ombrel::record::RecordTypePtr& beta_config() {
    static const auto type = derive_config_type(
        {.name = "BetaConfig",
         .fields = {
             {.name = "greeting", .type = ombrel::record::string_t(), .default_value = "hi"}}});
    return type;
}

}  // namespace

// Beta stands before Alpha for both kinds, so a loader that kept the last node class listed would
// end up with AlphaNode and not BetaNode.
OMBREL_PLUGIN(ombrel::nodes::plugin::node_class<BetaNode>(),
              ombrel::nodes::plugin::config_type(beta_config()),
              ombrel::nodes::plugin::node_class<AlphaNode>(),
              ombrel::nodes::plugin::config_type(alpha_config()),
              ombrel::nodes::plugin::config_type(ombrel::nodes::node_config_type()))
