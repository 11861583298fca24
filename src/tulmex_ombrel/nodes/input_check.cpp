// The base check of input values against the declared input types, before a node runs.
#include <string>

#include "platform/support/error.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"

namespace ombrel::nodes {
namespace {

std::string actual_name(const Value& value) {
    return type_of(value).type_name();
}

[[noreturn]] void expected(const std::string& key, const std::string& expected_name,
                           const Value& value) {
    throw TypeError("Input '" + key + "' expected type " + expected_name + ", got " +
                    actual_name(value));
}

void check_list(const std::string& key, const TypeDescriptor& declared, const Value& value) {
    if (!is_instance(value, list_type())) expected(key, "list", value);
    if (declared.arguments().empty()) return;
    const TypeDescriptor& element = declared.arguments().front();
    const ValueList& items = value.as_list();
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!is_instance(items[i], element))
            throw TypeError("Input '" + key + "[" + std::to_string(i) +
                            "]' expected element type " + element.type_name() + ", got " +
                            actual_name(items[i]));
}

}  // namespace

// A refused instance test (Any, a union form, a generic element type) propagates as the
// TypeError of that refusal: such declarations need a node type's own check.
bool WorkflowNode::validate_inputs(const InputValues& input_values) const {
    for (const auto& [key, declared] : get_input_schema()) {
        const Value* value = input_values.find(key);
        if (!value) throw ValueError("Missing required input: " + key);
        const std::optional<TypeDescriptor> origin = declared.origin();
        if (origin && *origin == list_type()) {
            check_list(key, declared, *value);
        } else if (origin) {
            if (!is_instance(*value, *origin)) expected(key, origin->type_name(), *value);
        } else if (!is_instance(*value, declared)) {
            expected(key, declared.type_name(), *value);
        }
    }
    return true;
}

}  // namespace ombrel::nodes
