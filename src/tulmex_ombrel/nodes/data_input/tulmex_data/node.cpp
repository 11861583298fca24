// The tulmex_data node type: one run's design pool from the design tool, as a data set, and the
// tool's runs through GET runs.
#include <boost/json/array.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/record/record.hpp"
#include "tulmex_ombrel/integrations/tulmex_client.hpp"
#include "tulmex_ombrel/nodes/data_input/tulmex_data/design_pool_source.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/nodes/plugin_api.hpp"

namespace ombrel::nodes::tulmex_data {
namespace {

namespace bj = boost::json;

// run_id has no default, so a configuration has to give it. A null dataset_name and an empty one
// mean the same, because fetch_design_pool tests for both before it asks the tool for its list of
// runs.
const record::RecordTypePtr& tulmex_data_config() {
    using namespace record;
    static const RecordTypePtr type = derive_config_type({
        .name = "TulmexDataConfig",
        .description = "Configuration of the design pool node",
        .fields =
            {
                {.name = "run_id",
                 .type = integer_t(),
                 .description = "Id of the design tool's run whose pool is fetched"},
                {.name = "dataset_name",
                 .type = optional(string_t()),
                 .description = "Name of the data set; absent or empty: the run's name in the "
                                "design tool's list (Tulmex_DesignPool_{run_id} when the list "
                                "lacks the run)",
                 .default_value = nullptr},
            },
    });
    return type;
}

// Both ways into this node, the workflow run and the "runs" endpoint, obtain their client from
// get_tulmex_client and leave the work to design_pool_source. The class itself only translates
// between configuration, coroutines and outputs.
class TulmexDataNode : public WorkflowNode {
  public:
    OMBREL_NODE_CLASS(TulmexDataNode)
    using WorkflowNode::WorkflowNode;

    Schema get_input_schema() const override { return {}; }
    Schema get_output_schema() const override { return {{"output", dataset_type()}}; }

    // Static, so the endpoints can be listed without a node instance. The handler_name is the link
    // to find_operation, which compares against the same literal: change one and the endpoint no
    // longer finds its operation.
    static std::vector<NodeEndpointDefinition> get_custom_endpoints() {
        return {NodeEndpointDefinition{
            .path = "runs",
            .method = "GET",
            .handler_name = "list_runs",
            .response_model = nullptr,
            .request_model = nullptr,
            .summary = "Runs of the design tool",
            .description = "The runs that the design tool lists, in its order, as "
                           "[{runid, name}]: the ids a design pool node's run_id can take.",
            .tags = {}}};
    }

    // An empty optional tells the caller that this node has no operation of that name.
    std::optional<NodeOperation> find_operation(std::string_view handler_name) override {
        if (handler_name != "list_runs") return std::nullopt;
        NodeOperation op;
        op.is_async = true;
        // The lambda is itself a coroutine and captures nothing on purpose: captures live in the
        // closure object, not in the coroutine frame, and would dangle if the closure went away
        // while the call was suspended. The node, the request record and the graph are not needed
        // to list runs.
        op.call = [](WorkflowNode&, const record::Record*,
                     workflow::WorkflowGraph*) -> boost::asio::awaitable<bj::value> {
            auto client = co_await integrations::get_tulmex_client();
            // list_runs takes the client by reference, so the local pointer has to stay in this
            // frame until the await is over. The returned array becomes a JSON value on co_return.
            co_return co_await list_runs(*client);
        };
        return op;
    }

    // The cache key is the configuration alone: a second run of the same run id takes the
    // first one's data set, so a pool that changed in the tool needs cache_enabled false or a
    // cleared cache.
    boost::asio::awaitable<OutputMap> execute_impl(const InputValues&) override {
        const std::int64_t run_id = config.get_int("run_id");
        std::optional<std::string> name = config.get_optional_string("dataset_name");
        auto client = co_await integrations::get_tulmex_client();
        // The client is again borrowed, and held by this frame across the await. With run_id 42
        // and no name, the data set is called after run 42 in the tool's list, or
        // Tulmex_DesignPool_42 if the list lacks it.
        std::shared_ptr<models::DataSet> dataset =
            co_await fetch_design_pool(*client, run_id, std::move(name));
        OutputMap out;
        // The key matches the one in get_output_schema, and the pointer is handed over rather than
        // shared.
        out.insert_or_assign("output", NodeOutput{.data = Value(std::move(dataset))});
        co_return out;
    }
};

}  // namespace
}  // namespace ombrel::nodes::tulmex_data

// Hands over the node class together with its config type; the endpoint needs no entry of its own,
// since the class declares it.
OMBREL_PLUGIN(ombrel::nodes::plugin::node_class<ombrel::nodes::tulmex_data::TulmexDataNode>(),
              ombrel::nodes::plugin::config_type(ombrel::nodes::tulmex_data::tulmex_data_config()))
