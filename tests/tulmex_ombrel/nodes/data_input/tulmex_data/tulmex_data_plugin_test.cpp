// The built tulmex_data unit as the service loads it: discovered from a plug-in root of its own,
// listed in the catalog, and sharing the service's design-tool client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>

#include "../../../../platform/http/client/stand_in.hpp"
#include "../../../integrations/tulmex_environment.hpp"
#include "tulmex_ombrel/integrations/tulmex_client.hpp"
#include "tulmex_ombrel/models/dataset.hpp"
#include "tulmex_ombrel/nodes/discovery.hpp"
#include "tulmex_ombrel/nodes/registry.hpp"

namespace ombrel::nodes::tulmex_data {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace stand_in;

class TulmexDataPlugin : public ::testing::Test {
  protected:
    // The unit's directory alone below a fresh root, as discovery expects it.
    static void SetUpTestSuite() {
        root_ = fs::temp_directory_path() / ("ombrel_tulmex_data_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "data_input");
        fs::copy(TULMEX_DATA_PLUGIN_DIR, root_ / "data_input" / "tulmex_data",
                 fs::copy_options::recursive);
        registry_ = new NodeRegistry();
        discover_and_register_nodes(root_, *registry_);
    }
    static void TearDownTestSuite() {
        delete registry_;
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    void TearDown() override { run(io, integrations::close_tulmex_client); }

    asio::io_context io;
    Server tool{io, http_session([](const ServerRequest& req) {
                    if (req.target() == "/experimental/designpool/")
                        return answer(200, R"({"runs": [{"name": "Beam", "runid": 3}]})");
                    return answer(200, R"({"constraints": [], "design_variables": [],
                                           "designs": [], "evaluations": []})");
                })};

    static fs::path root_;
    static NodeRegistry* registry_;
};
fs::path TulmexDataPlugin::root_;
NodeRegistry* TulmexDataPlugin::registry_ = nullptr;

TEST_F(TulmexDataPlugin, IsListedInTheInputGroupWithItsOutputAndRoute) {
    ASSERT_TRUE(registry_->contains("tulmex_data"));
    const NodeRegistryInfo info = registry_->get_public_node_info("tulmex_data");
    EXPECT_EQ(info.name, "Design Pool");
    EXPECT_EQ(info.group, NodeGroup::INPUT);
    EXPECT_EQ(bj::value_from(info.to_json().at("input_schema")), bj::object{});
    EXPECT_EQ(bj::value_from(info.to_json().at("output_schema")),
              bj::parse(R"({"output": "DataSet"})"));
    EXPECT_TRUE(info.node_config_schema.at("properties").as_object().contains("run_id"));
    EXPECT_THAT(registry_->list_nodes_with_custom_endpoints(), ::testing::Contains("tulmex_data"));
}

// The unit uses the service's one client: made here from one base URL, it still serves the
// node after the environment has moved on, which a second instance of its own would not.
TEST_F(TulmexDataPlugin, SharesTheServicesClient) {
    const NodeInfo& info = registry_->get_node_info("tulmex_data");
    auto node = info.node_class->create(
        "node_1", info.config_class->validate(bj::object{{"name", "n"}, {"run_id", 3}}));
    TulmexEnvironment env{{{"TULMEX_BASE_URL", tool.url()}, {"TULMEX_MAX_RETRIES", "1"}}};
    run(io, []() -> asio::awaitable<void> { co_await integrations::get_tulmex_client(); });
    TulmexEnvironment elsewhere{{{"TULMEX_BASE_URL", "http://127.0.0.1:1"}}};
    OutputsPtr out;
    run(io, [&]() -> asio::awaitable<void> { out = co_await node->execute({}); });
    EXPECT_EQ(out->at("output").data.as_dataset()->name(), "Beam");
}

}  // namespace
}  // namespace ombrel::nodes::tulmex_data
