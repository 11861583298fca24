/*
 * Runs plug-in discovery over a prepared directory tree and checks both what it logs and what ends
 * up in the registry. discover() sets the environment variable, captures the log and strips each
 * line down to level and message. The Discovery fixture does this once for one built-in root and
 * several custom roots, and its tests then read the shared registry and lines. Plug-ins inside one
 * root arrive in file system order, so their lines are sorted before comparison, while the order
 * of the roots themselves is checked as it stands.
 */
#include "tulmex_ombrel/nodes/discovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "node_test_support.hpp"
#include "platform/support/logging.hpp"

using namespace ombrel;
using namespace ombrel::nodes;
using namespace ombrel::nodes::testing;
namespace fs = std::filesystem;

#ifndef OMBREL_TEST_PLUGIN_ROOTS
#error "OMBREL_TEST_PLUGIN_ROOTS is the directory of the test plug-in roots"
#endif

namespace {

// These strings are initialised in the order written, so kRoots has to stay above the paths built
// from it.
const std::string kRoots = OMBREL_TEST_PLUGIN_ROOTS;
const std::string B = kRoots + "/builtin";
const std::string A = kRoots + "/custom_a";
const std::string Bb = kRoots + "/custom_b";
const std::string E = kRoots + "/custom_empty";

// Sets OMBREL_NODES_DIR (or unsets it) for one scope.
class NodesDirEnv {
  public:
    // A null value unsets the variable, while "" sets it to an empty string; the two are different
    // states, and discovery is tested with both.
    explicit NodesDirEnv(const char* value) {
        // The old value is copied into a string before the change, because the pointer from getenv
        // may not survive a later setenv.
        if (const char* old = std::getenv("OMBREL_NODES_DIR")) old_ = old;
        if (value)
            setenv("OMBREL_NODES_DIR", value, 1);
        else
            unsetenv("OMBREL_NODES_DIR");
    }
    // An empty old_ means the variable was unset before, so it is removed again rather than set to
    // "". The environment belongs to the whole process, so objects of this class must nest and not
    // overlap.
    ~NodesDirEnv() {
        if (old_)
            setenv("OMBREL_NODES_DIR", old_->c_str(), 1);
        else
            unsetenv("OMBREL_NODES_DIR");
    }

  private:
    std::optional<std::string> old_;
};

// Discovery's lines without their time stamp: "LEVEL - message".
std::vector<std::string> discover(const fs::path& builtin_root, NodeRegistry& registry,
                                  const char* nodes_dir) {
    // Lives until the function returns, so the variable holds its test value during discovery and
    // is put back afterwards.
    NodesDirEnv env(nodes_dir);
    // Several expected lines are at DEBUG level, so the level has to be lowered before discovery
    // runs. Afterwards it is set to info, whatever it was before.
    support::setup_logging("debug");
    support::LogCapture capture;
    discover_and_register_nodes(builtin_root, registry);
    support::setup_logging("info");
    const std::string marker = " - tulmex_ombrel.nodes.registry - ";
    std::vector<std::string> out;
    for (const std::string& line : capture.lines()) {
        // Keeps the registry logger's lines and drops those of other loggers. Cutting just behind
        // the marker removes the time stamp and the logger name, which leaves for example "INFO -
        // Registered 2 built-in nodes".
        auto at = line.find(marker);
        if (at != std::string::npos) out.push_back(line.substr(at + marker.size()));
    }
    return out;
}

// The lines between two markers, sorted: the order of plug-ins inside one root is the file
// system's.
std::vector<std::string> block(const std::vector<std::string>& lines, const std::string& from,
                               const std::string& to) {
    auto begin = std::find(lines.begin(), lines.end(), from);
    // The search starts at the opening marker, so a closing text that occurs earlier in the log is
    // not taken.
    auto end = std::find(begin, lines.end(), to);
    EXPECT_NE(begin, lines.end()) << from;
    EXPECT_NE(end, lines.end()) << to;
    // EXPECT_NE records a failure but does not stop, and begin + 1 would be invalid if the opening
    // marker were not found.
    if (begin == lines.end() || end == lines.end()) return {};
    // Both markers are left out: begin + 1 skips the first, and the range ends before the second.
    std::vector<std::string> out(begin + 1, end);
    std::sort(out.begin(), out.end());
    return out;
}

// Takes its argument by value, so the expected list can be written in braces and is put in the
// same order as the result of block().
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The tests must leave registry_ and lines_ unchanged, since each of them reads the outcome of the
// same run and may be run alone or in another order.
class Discovery : public ::testing::Test {
  protected:
    // One discovery over all test roots, shared by the tests that read its outcome.
    static void SetUpTestSuite() {
        registry_ = new NodeRegistry;
        // The setting is a colon-separated list. It holds custom_a with blanks around it, an entry
        // of one blank, custom_b, custom_empty, a path that does not exist and one that is no
        // directory. The blanks must be trimmed and the blank entry must be passed over without a
        // message.
        const std::string dirs = " " + A + " : :" + Bb + ":" + E + ":" + kRoots +
                                 "/missing:" + kRoots + "/not_a_directory";
        lines_ = discover(B, *registry_, dirs.c_str());
    }
    // The fixture owns the registry through a plain pointer, so it is destroyed here and not
    // during static destruction at exit.
    static void TearDownTestSuite() { delete registry_; }

    static NodeRegistry* registry_;
    static std::vector<std::string> lines_;
};
NodeRegistry* Discovery::registry_ = nullptr;
std::vector<std::string> Discovery::lines_;

}  // namespace

TEST_F(Discovery, TopLevelMessagesInOrder) {
    std::vector<std::string> top;
    // Picks the messages whose order is fixed. The plural matters: "nodes from " matches the start
    // and end lines of a root, but not the lines about one plug-in, which say "node from".
    for (const std::string& l : lines_)
        if (l.find("Discovering") != std::string::npos ||
            l.find("nodes from ") != std::string::npos ||
            l.find(" built-in nodes") != std::string::npos ||
            l.find("Custom nodes") != std::string::npos)
            top.push_back(l);
    // The roots appear in the order of the setting, and the two unusable ones give a warning
    // without ending discovery. The totals count registered plug-ins only, so custom_b shows 0
    // although its one plug-in was found and skipped.
    EXPECT_EQ(top,
              (std::vector<std::string>{
                  "INFO - Discovering built-in nodes from: " + B,
                  "INFO - Registered 2 built-in nodes",
                  "INFO - Discovering custom nodes from: " + A,
                  "INFO - Registered 4 custom nodes from " + A,
                  "INFO - Discovering custom nodes from: " + Bb,
                  "INFO - Registered 0 custom nodes from " + Bb,
                  "INFO - Discovering custom nodes from: " + E,
                  "INFO - Registered 0 custom nodes from " + E,
                  "WARNING - Custom nodes directory does not exist: " + kRoots + "/missing",
                  "WARNING - Custom nodes path is not a directory: " + kRoots + "/not_a_directory",
              }));
}

TEST_F(Discovery, BuiltinTree) {
    // Of two built-ins with one node type the first scanned stays; which one that is, is the
    // file system's order.
    const NodeClassPtr& shared = registry_->get_node_class("shared");
    // The loser is the directory of the class that did not get the type: if SharedOne is
    // registered, shared_two was refused. The assertion below is needed because any other name
    // would be treated here as SharedTwo.
    const std::string loser = shared->info->name() == "SharedOne" ? "shared_two" : "shared_one";
    ASSERT_TRUE(shared->info->name() == "SharedOne" || shared->info->name() == "SharedTwo");
    const std::string loser_dir = B + "/processing/" + loser;

    const auto lines = block(lines_, "INFO - Discovering built-in nodes from: " + B,
                             "INFO - Registered 2 built-in nodes");
    // The comparison is exact, so any further line between the markers fails the test. A built-in
    // that throws is logged at DEBUG, while the same failure in a custom root is a WARNING.
    EXPECT_EQ(lines, sorted({
                         "DEBUG - Registered built-in node: alpha_beta",
                         "DEBUG - Registered built-in node: shared",
                         "ERROR - Duplicate built-in node 'shared' found in " + loser_dir,
                         "ERROR - Failed to register built-in node from " + loser_dir +
                             ": Node type 'shared' is already registered",
                         "DEBUG - Failed to load node from " + B +
                             "/input/throws: plug-in refused to start",
                     }));
    // The two error lines of the duplicate come one after the other.
    auto dup = std::find(lines_.begin(), lines_.end(),
                         "ERROR - Duplicate built-in node 'shared' found in " + loser_dir);
    // block() sorts its lines, so the adjacency of the two messages has to be checked in the
    // unsorted lines_. The assertions keep dup and dup + 1 from being dereferenced at the end.
    ASSERT_NE(dup, lines_.end());
    ASSERT_NE(dup + 1, lines_.end());
    EXPECT_EQ(*(dup + 1), "ERROR - Failed to register built-in node from " + loser_dir +
                              ": Node type 'shared' is already registered");

    // AlphaNode and BetaNode in one unit: BetaNode (and BetaConfig) win.
    const NodeInfo& ab = registry_->get_node_info("alpha_beta");
    EXPECT_EQ(ab.node_class->info->name(), "BetaNode");
    EXPECT_EQ(ab.config_class->name(), "BetaConfig");
    EXPECT_EQ(ab.metadata.group, NodeGroup::INPUT);
    EXPECT_EQ(ab.metadata.tags, std::vector<std::string>{"test"});

    // The whole registry is asked, so one of these types coming in through a custom root would
    // fail here too.
    for (const char* never : {"draft", "in_registry", "hidden", "no_member", "config_only",
                              "no_node", "needy_builtin", "builtin_throws"})
        EXPECT_FALSE(registry_->contains(never)) << never;
}

TEST_F(Discovery, CustomRoots) {
    std::vector<std::string> lines = block(lines_, "INFO - Discovering custom nodes from: " + A,
                                           "INFO - Registered 4 custom nodes from " + A);
    // The loader's own text for a missing library varies; its gist does not.
    const std::string needy = "WARNING - Failed to load custom node from " + A + "/input/needy: ";
    // Iterates by reference so that the rewritten text lands in lines. The stable part of the
    // message is checked first, because the replacement discards it.
    for (std::string& l : lines)
        if (l.starts_with(needy)) {
            EXPECT_NE(l.find("libombrel_test_missing.so: cannot open shared object file"),
                      std::string::npos)
                << l;
            l = needy + "<missing library>";
        }
    // Nine plug-ins leave one line each: four are registered, which matches the total in the
    // closing marker, and five are refused. A refusal does not keep the others from being
    // registered.
    EXPECT_EQ(
        lines,
        sorted({
            "WARNING - Skipping custom node 'shared' from " + A +
                "/input/shared_custom: conflicts with built-in node (built-in takes precedence)",
            "INFO - Registered custom node: custom_one from " + A + "/input/custom_one",
            "WARNING - Failed to load custom node from " + A +
                "/input/bad_json: Invalid JSON in metadata.json at offset 81: syntax error",
            "WARNING - Failed to load custom node from " + A +
                "/input/throws: plug-in refused to start",
            "WARNING - Failed to load custom node from " + A +
                "/input/abi_mismatch: Plug-in ABI version 2 does not match the service's "
                "version 1",
            needy + "<missing library>",
            "INFO - Registered custom node: min_one from " + A + "/schema/min_one",
            "INFO - Registered custom node: enum_required from " + A + "/schema/enum_required",
            "INFO - Registered custom node: output_throws from " + A + "/schema/output_throws",
        }));
    // custom_a has already registered custom_one when custom_b is scanned, so the earlier root
    // keeps the type. The class name checked below confirms it.
    EXPECT_EQ(block(lines_, "INFO - Discovering custom nodes from: " + Bb,
                    "INFO - Registered 0 custom nodes from " + Bb),
              std::vector<std::string>{"WARNING - Skipping custom node 'custom_one' from " + Bb +
                                       "/input/custom_one_again: conflicts with built-in node "
                                       "(built-in takes precedence)"});
    EXPECT_EQ(registry_->get_node_class("custom_one")->info->name(), "CustomOne");
    EXPECT_NE(registry_->get_node_class("shared")->info->name(), "CustomShared");

    // Built-ins first, then the custom roots in their order.
    const auto order = registry_->list_nodes();
    // Two built-ins and four custom nodes. The size is asserted before indexing, and the first two
    // are sorted because their mutual order is the file system's.
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(sorted({order[0], order[1]}), sorted({"alpha_beta", "shared"}));
}

TEST_F(Discovery, RegisteredPluginsRun) {
    const NodeInfo& info = registry_->get_node_info("alpha_beta");
    // Only the name is given, so "hi" must come from the default of greeting.
    auto config = info.config_class->validate(boost::json::object{{"name", "b"}});
    EXPECT_EQ(config.get_string("greeting"), "hi");
    std::unique_ptr<WorkflowNode> node = info.node_class->create("n1", config);
    EXPECT_EQ(registry_->node_type_of(*node), "alpha_beta");
    const InputValues in{{"name", Value("x")}};
    ASSERT_TRUE(node->validate_inputs(in));
    // The output joins text from BetaNode with the input "x", which shows that the class that won
    // the unit is also the one that runs.
    OutputsPtr out = run(node->execute(in));
    EXPECT_EQ(out->at("output").data.as_string(), "beta x");
}

TEST_F(Discovery, CatalogOfTheSchemaCases) {
    // A required integer that must be at least 1: the throwaway 0 is refused.
    NodeRegistryInfo min_one = registry_->get_public_node_info("min_one");
    EXPECT_TRUE(min_one.input_schema.empty());
    EXPECT_TRUE(min_one.output_schema.empty());
    // Parsed values are compared, so neither white space nor the order of object members matters.
    EXPECT_EQ(boost::json::value(min_one.node_config_schema), boost::json::parse(R"({
        "properties": {"count": {"title": "Count", "type": "integer", "description": "How many",
                                 "minimum": 1}},
        "required": ["count"], "type": "object"})"));
    // The name belongs to the base schema, which is why the node's own "required" list above holds
    // just "count".
    EXPECT_EQ(min_one.base_config_schema.at("required"), boost::json::array{"name"});

    // A required enumeration: no type on its property, so the throwaway "" is refused.
    NodeRegistryInfo enum_required = registry_->get_public_node_info("enum_required");
    EXPECT_TRUE(enum_required.input_schema.empty());
    EXPECT_TRUE(enum_required.output_schema.empty());
    EXPECT_EQ(enum_required.node_config_schema.at("required"), boost::json::array{"mode"});
    EXPECT_TRUE(enum_required.node_config_schema.at("$defs").as_object().contains("Mode"));

    // An output schema that fails leaves the inputs listed.
    NodeRegistryInfo output_throws = registry_->get_public_node_info("output_throws");
    EXPECT_EQ(output_throws.input_schema.size(), 1u);
    EXPECT_EQ(*output_throws.input_schema.find("dataset"), "list[DataSet]");
    EXPECT_TRUE(output_throws.output_schema.empty());
}

TEST(DiscoveryWithoutCustomRoots, SaysSoAtDebugLevel) {
    // An unset and an empty variable must lead to the same messages. The cast gives both list
    // elements the type const char*, without which the loop's list type could not be deduced.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        NodeRegistry registry;
        // A built-in root that does not exist still gives the start line and a total of 0, with no
        // warning.
        const std::string missing = kRoots + "/no_builtins_here";
        EXPECT_EQ(discover(missing, registry, value),
                  (std::vector<std::string>{
                      "INFO - Discovering built-in nodes from: " + missing,
                      "INFO - Registered 0 built-in nodes",
                      "DEBUG - No custom node directories specified in OMBREL_NODES_DIR"}));
    }
}

TEST(BuiltinNodesDir, SitsBelowTheFrameworkLibrary) {
    const fs::path dir = builtin_nodes_dir();
    EXPECT_TRUE(dir.is_absolute()) << dir;
    EXPECT_EQ(dir.filename(), "nodes");
    EXPECT_EQ(dir.parent_path().filename(), "ombrel");
    // For a nodes directory /x/ombrel/nodes the library must be /x/libombrel_nodes.so. Only the
    // library has to exist; the nodes directory itself is not checked.
    EXPECT_TRUE(fs::exists(dir.parent_path().parent_path() / "libombrel_nodes.so")) << dir;
}
