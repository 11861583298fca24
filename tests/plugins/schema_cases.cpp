// The catalog's hard cases, one per unit (SCHEMA_CASE):
//   1  a required integer field that must be at least 1: the throwaway value 0 is refused;
//   2  a required enumeration field: its property has no type, the throwaway "" is refused;
//   3  a node whose output schema fails while its input schema works.
#include <stdexcept>

#include "tulmex_ombrel/nodes/plugin_api.hpp"

#ifndef SCHEMA_CASE
#error "SCHEMA_CASE selects the case"
#endif

namespace {

using namespace ombrel::nodes;
namespace rec = ombrel::record;

class SchemaCaseNode : public WorkflowNode {
  public:
    OMBREL_NODE_CLASS(SchemaCaseNode)
    using WorkflowNode::WorkflowNode;
    boost::asio::awaitable<OutputMap> execute_impl(const InputValues&) override {
        co_return OutputMap{};
    }
    Schema get_input_schema() const override { return {{"dataset", list_of(dataset_type())}}; }
    Schema get_output_schema() const override {
        if (SCHEMA_CASE == 3) throw std::runtime_error("output schema unavailable");
        return {{"output", dataset_type()}};
    }
};

const rec::RecordTypePtr& case_config() {
    static const auto type = [] {
        auto mode = std::make_shared<rec::EnumType>(
            rec::EnumType{.name = "Mode", .values = {"fast", "exact"}});
        std::vector<rec::Field> fields;
        if (SCHEMA_CASE == 1)
            fields.push_back({.name = "count",
                              .type = rec::integer_t(),
                              .description = "How many",
                              .constraints = {.ge = 1}});
        if (SCHEMA_CASE == 2) fields.push_back({.name = "mode", .type = rec::enum_of(mode)});
        return derive_config_type({.name = "SchemaCaseConfig", .fields = std::move(fields)});
    }();
    return type;
}

}  // namespace

OMBREL_PLUGIN(ombrel::nodes::plugin::node_class<SchemaCaseNode>(),
              ombrel::nodes::plugin::config_type(case_config()))
