#pragma once
// Node types made in the test: one node class whose identity and declared types are given at
// registration, so that each test registers the catalog it needs into a registry of its own.
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/record/record.hpp"
#include "platform/support/class_info.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/nodes/registry.hpp"
#include "tulmex_ombrel/nodes/types.hpp"

namespace ombrel::testing {

// A node whose class identity and declared types come from its registration.
class DeclaredNode : public nodes::WorkflowNode {
  public:
    struct Declaration {
        const ClassInfo* info = nullptr;
        nodes::Schema inputs{};
        nodes::Schema outputs{};
    };

    DeclaredNode(std::string id, record::Record config, std::shared_ptr<const Declaration> d)
        : WorkflowNode(std::move(id), std::move(config)), declaration_(std::move(d)) {}

    const ClassInfo& class_info() const override { return *declaration_->info; }
    nodes::Schema get_input_schema() const override { return declaration_->inputs; }
    nodes::Schema get_output_schema() const override { return declaration_->outputs; }
    boost::asio::awaitable<nodes::OutputMap> execute_impl(const nodes::InputValues&) override {
        co_return nodes::OutputMap{};
    }

  private:
    std::shared_ptr<const Declaration> declaration_;
};

// Registers a node type of class `info` (which must outlive the registry) declaring `inputs` and
// `outputs`, with `config` as its configuration type (NodeConfig when null).
inline void register_declared(nodes::NodeRegistry& registry, const ClassInfo& info,
                              nodes::NodeMetadata metadata, nodes::Schema inputs = {},
                              nodes::Schema outputs = {}, record::RecordTypePtr config = nullptr) {
    auto declaration = std::make_shared<const DeclaredNode::Declaration>(
        DeclaredNode::Declaration{&info, std::move(inputs), std::move(outputs)});
    auto cls = std::make_shared<nodes::NodeClass>();
    cls->info = &info;
    cls->create = [declaration](std::string id, record::Record cfg) {
        return std::make_unique<DeclaredNode>(std::move(id), std::move(cfg), declaration);
    };
    const std::string node_type = metadata.node_type;
    registry.register_node(node_type, std::move(cls), config ? config : nodes::node_config_type(),
                           std::move(metadata));
}

}  // namespace ombrel::testing
