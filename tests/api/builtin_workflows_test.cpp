// The built-in node types working together over HTTP, as users build workflows from them:
// discovery from the built-in tree, then real runs in both modes.
#include <gtest/gtest.h>

#include <unistd.h>
#include <boost/json.hpp>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_server.hpp"
#include "tulmex_ombrel/api/main.hpp"

namespace bj = boost::json;
namespace fs = std::filesystem;
using ombrel::testing::HttpTestClient;

namespace {

// Builds workflows from the built-in node types through the HTTP API, runs them and reads the
// results back. The application, its server and a scratch directory are static and made once for
// the suite, so the tests share them, and each test that runs something creates a workflow of its
// own. Such a test writes its CSV files first, then creates the workflow, adds nodes, connects
// them by the ids the server returned, and executes the same workflow with parallel=true and then
// parallel=false. The checks read node outputs, the figure or the fitted model over HTTP.
class BuiltinWorkflows : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The raw pointer owns the application from here on; TearDownTestSuite deletes it.
        app_ = ombrel::api::create_app().release();
        server_ = new ombrel::testing::TestServer(*app_);
        // In the working directory, the one file root when OMBREL_FILE_ROOTS is unset.
        dir_ = fs::current_path() / ("builtin_workflows_" + std::to_string(getpid()));
        // The process id in the name keeps two test processes started in the same directory from
        // sharing files.
        fs::create_directories(dir_);
    }
    static void TearDownTestSuite() {
        // The server was built on a reference to the application, so it must go first. The files
        // go last, when no handler can still be reading them.
        delete server_;
        delete app_;
        fs::remove_all(dir_);
    }

    HttpTestClient client() { return server_->client(); }

    // The temporary stream is closed at the end of its statement, so the text is on disk before
    // the path is returned. The path is absolute because current_path() is, and a second call with
    // the same name replaces the file.
    std::string write_csv(const std::string& name, const std::string& text) {
        auto path = dir_ / name;
        std::ofstream(path) << text;
        return path.string();
    }

    // EXPECT is used because ASSERT needs a function that returns void. After a failed status the
    // lookup of the id throws, which ends the test instead of going on with an empty id.
    std::string create_workflow(HttpTestClient& c, const std::string& name) {
        auto r = c.post_json("/workflows/", bj::object{{"name", name}});
        EXPECT_EQ(r.status, 201) << r.body;
        return std::string(r.json().at("workflow_id").as_string());
    }

    std::string add_node(HttpTestClient& c, const std::string& wf, const char* type,
                         bj::object config) {
        auto r = c.post_json("/workflows/" + wf + "/nodes",
                             bj::object{{"node_type", type}, {"config", std::move(config)}});
        EXPECT_EQ(r.status, 201) << r.body;
        return std::string(r.json().at("node_id").as_string());
    }

    // The default keys carry a dataset from a node's main output to the next node's input, which
    // is what every edge in these tests needs.
    void connect(HttpTestClient& c, const std::string& wf, const std::string& from,
                 const std::string& to, const char* out = "output", const char* in = "dataset") {
        auto r =
            c.post_json("/workflows/" + wf + "/connections", bj::object{{"source_node_id", from},
                                                                        {"target_node_id", to},
                                                                        {"source_output_key", out},
                                                                        {"target_input_key", in}});
        EXPECT_EQ(r.status, 201) << r.body;
    }

    static ombrel::http::Application* app_;
    static ombrel::testing::TestServer* server_;
    static fs::path dir_;
};

ombrel::http::Application* BuiltinWorkflows::app_ = nullptr;
ombrel::testing::TestServer* BuiltinWorkflows::server_ = nullptr;
fs::path BuiltinWorkflows::dir_;

std::string pool_csv(int first_id, int count, bool with_outlier) {
    std::string text = "id,span,chord,drag,mass\n";
    for (int i = 0; i < count; ++i) {
        int id = first_id + i;
        double span = 0.5 + 0.03 * i, chord = 1.0 + 0.01 * (i % 7);
        double drag = 2.0 + 0.1 * std::sin(i), mass = 10.0 + 0.2 * std::cos(i);
        // The planted row is the middle one: for first_id 31 and count 30 that is i = 15, the
        // design with id 46.
        if (with_outlier && i == count / 2) drag = 500.0;
        text += std::to_string(id) + "," + std::to_string(span) + "," + std::to_string(chord) +
                "," + std::to_string(drag) + "," + std::to_string(mass) + "\n";
    }
    return text;
}

}  // namespace

TEST_F(BuiltinWorkflows, CatalogListsEveryBuiltinTypeWithItsSchemas) {
    auto c = client();
    // The answer maps each group name to an array of node type names; it is fetched once and
    // searched for every type below.
    auto groups = c.get("/noderegistry/groups/list").json().as_object();
    for (const char* type : {"file_input", "bounds_filter", "join_dataset", "outlier_detection",
                             "smt_surrogate", "interactive_plot"}) {
        auto r = c.get(std::string("/noderegistry/") + type);
        ASSERT_EQ(r.status, 200) << type;
        auto info = r.json().as_object();
        EXPECT_FALSE(info.at("output_schema").as_object().empty()) << type;
        // A file_input reads from disk rather than from another node, so its input schema is not
        // checked. The std::string makes this a comparison of text and not of pointers.
        if (std::string(type) != "file_input") {
            EXPECT_FALSE(info.at("input_schema").as_object().empty()) << type;
        }
        // The type may stand in whichever group; the test asks only that some group lists it.
        bool listed = false;
        for (const auto& [group, types] : groups)
            for (const auto& t : types.as_array()) listed = listed || t == type;
        EXPECT_TRUE(listed) << type;
    }
}

TEST_F(BuiltinWorkflows, JoinOutliersAndPlotInBothModes) {
    auto c = client();
    // The ids run from 1 to 30 and from 31 to 60, so the joined rows have 60 distinct ids and an
    // id alone tells which file a design came from.
    std::string a = write_csv("pool_a.csv", pool_csv(1, 30, false));
    std::string b = write_csv("pool_b.csv", pool_csv(31, 30, true));
    std::string wf = create_workflow(c, "join and clean");
    bj::object csv_config{{"id_column", "id"},
                          {"variable_columns", bj::array{"span", "chord"}},
                          {"objective_columns", bj::array{"drag", "mass"}}};
    // Both inputs need the same columns for a join by rows, so they start as copies of one
    // configuration and differ only in name and path.
    auto config_a = csv_config, config_b = csv_config;
    config_a["name"] = "Pool A";
    config_a["file_path"] = a;
    config_b["name"] = "Pool B";
    config_b["file_path"] = b;
    std::string na = add_node(c, wf, "file_input", config_a);
    std::string nb = add_node(c, wf, "file_input", config_b);
    std::string join = add_node(c, wf, "join_dataset", {{"name", "Both"}, {"mode", "rows"}});
    // One drag of 500 among 59 values near 2 lies about 7.6 standard deviations from the mean of
    // the joined rows, far above the threshold of 3. The sine, cosine and evenly spaced values of
    // the other columns stay below 2.
    std::string clean = add_node(c, wf, "outlier_detection",
                                 {{"name", "Clean"}, {"method", "zscore"}, {"threshold", 3.0}});
    std::string plot =
        add_node(c, wf, "interactive_plot",
                 {{"name", "Plot"}, {"plot_type", "scatter"}, {"x", "drag"}, {"y", "mass"}});
    // Both pools are connected to the same input key of the join, so that key has to accept more
    // than one connection.
    connect(c, wf, na, join);
    connect(c, wf, nb, join);
    connect(c, wf, join, clean);
    connect(c, wf, clean, plot);

    // The second pass runs the workflow again over the results of the first, and both modes must
    // give the same counts.
    for (const char* parallel : {"true", "false"}) {
        auto run = c.request("POST", "/workflows/" + wf + "/execute?parallel=" + parallel);
        ASSERT_EQ(run.status, 200) << run.body;
        EXPECT_EQ(run.json().at("status"), "completed");

        auto outliers =
            c.get("/workflows/" + wf + "/nodes/" + clean + "/outputs?output_key=outliers");
        ASSERT_EQ(outliers.status, 200) << outliers.body;
        auto data = outliers.json().at("data").as_object();
        EXPECT_EQ(data.at("n_designs"), 1);
        // The first column of a row is the design's id, here 31 + 15. It is compared as 46.0
        // because Boost.JSON does not treat an integer and a double as equal.
        EXPECT_EQ(data.at("data").as_array().at(0).as_array().at(0), 46.0);  // the planted design

        auto inliers = c.get("/workflows/" + wf + "/nodes/" + clean + "/outputs?output_key=output");
        // 60 joined designs less the one outlier: together the two outputs account for every row.
        EXPECT_EQ(inliers.json().at("data").at("n_designs"), 59);

        auto figure = c.get("/workflows/" + wf + "/nodes/" + plot + "/outputs?output_key=figure");
        ASSERT_EQ(figure.status, 200) << figure.body;
        // The outer "data" is the answer's wrapper and the inner one is the figure's own list of
        // traces.
        EXPECT_FALSE(figure.json().at("data").at("data").as_array().empty());
        auto route = c.get("/workflows/" + wf + "/interactive_plot/" + plot + "/figure");
        EXPECT_EQ(route.status, 200) << route.body;
    }
}

TEST_F(BuiltinWorkflows, FilterThenSurrogateAnswersPredictions) {
    auto c = client();
    std::string text = "id,x1,x2,f\n";
    for (int i = 0; i < 60; ++i) {
        // 37 and 11 share no factor with 60, so each product modulo 60 takes every value from 0 to
        // 59 once and both columns cover their range evenly in a scattered order. For i = 1, x1 =
        // -5 + 15 * 37 / 59 = 4.407 and x2 = 15 * 11 / 59 = 2.797.
        double x1 = -5.0 + 15.0 * ((i * 37) % 60) / 59.0, x2 = 15.0 * ((i * 11) % 60) / 59.0;
        // The function is a second-order polynomial, so a quadratic model can reproduce it up to
        // the six decimals that std::to_string writes.
        double f = x1 * x1 + 2.0 * x2 + 1.0;
        text += std::to_string(i + 1) + "," + std::to_string(x1) + "," + std::to_string(x2) + "," +
                std::to_string(f) + "\n";
    }
    std::string path = write_csv("quadratic.csv", text);
    std::string wf = create_workflow(c, "surrogate");
    std::string input = add_node(c, wf, "file_input",
                                 {{"name", "Samples"},
                                  {"file_path", path},
                                  {"id_column", "id"},
                                  {"variable_columns", bj::array{"x1", "x2"}},
                                  {"objective_columns", bj::array{"f"}}});
    // The bounds match the range the samples were drawn over, -5 to 10, so no sample inside that
    // range is cut and the model still sees the whole spread.
    std::string filter = add_node(
        c, wf, "bounds_filter",
        {{"name", "Range"},
         {"bounds", bj::array{bj::object{{"parameter", "x1"}, {"lower", -5.0}, {"upper", 10.0}}}}});
    std::string model = add_node(c, wf, "smt_surrogate", {{"name", "Model"}, {"model_type", "QP"}});
    connect(c, wf, input, filter);
    connect(c, wf, filter, model);

    for (const char* parallel : {"true", "false"}) {
        auto run = c.request("POST", "/workflows/" + wf + "/execute?parallel=" + parallel);
        ASSERT_EQ(run.status, 200) << run.body;
        EXPECT_EQ(run.json().at("status"), "completed");
    }

    // The server is shared by the suite and may list other surrogates, so an entry counts only
    // when both its workflow and its node match.
    auto list = c.get("/surrogates/list").json().as_array();
    bool listed = false;
    for (const auto& item : list)
        listed = listed || (item.at("workflow_id").as_string() == wf &&
                            item.at("node_id").as_string() == model);
    EXPECT_TRUE(listed);

    // Coordinates follow the order of variable_columns: x1, then x2.
    auto predict =
        c.post_json("/workflows/" + wf + "/smt_surrogate/" + model + "/predict",
                    bj::object{{"points", bj::array{bj::array{1.0, 2.0}, bj::array{3.0, 0.5}}}});
    ASSERT_EQ(predict.status, 200) << predict.body;
    auto predictions = predict.json().at("predictions").as_array();
    ASSERT_EQ(predictions.size(), 2u);
    // 1 * 1 + 2 * 2 + 1 = 6 here, and 3 * 3 + 2 * 0.5 + 1 = 11 for the second point.
    EXPECT_NEAR(predictions[0].as_array()[0].to_number<double>(), 1.0 + 4.0 + 1.0, 1e-3);
    EXPECT_NEAR(predictions[1].as_array()[0].to_number<double>(), 9.0 + 1.0 + 1.0, 1e-3);

    // One coordinate for a model of two variables is still a well-formed list of numbers, so it
    // gets a 500 and not the 422 of a body that fails validation.
    auto wrong = c.post_json("/workflows/" + wf + "/smt_surrogate/" + model + "/predict",
                             bj::object{{"points", bj::array{bj::array{1.0}}}});
    EXPECT_EQ(wrong.status, 500);

    // A number beyond a double is refused where it stands, in a route's body as in a
    // configuration, and nothing is added.
    struct Refused {
        std::string target;
        // Kept as raw text, since 1e999 and 1e400 exceed the largest double, about 1.8e308, and
        // would not survive being built as a JSON value.
        const char* body;
        bj::array loc;
    } refused[] = {
        {"/workflows/" + wf + "/smt_surrogate/" + model + "/predict",
         R"({"points": [[1.0, 2.0], [3.0, 1e999]]})",
         {"body", "points", 1, 1}},
        {"/workflows/" + wf + "/nodes",
         R"({"node_type": "bounds_filter", "config": {"bounds": [{"parameter": "x1", "lower": 1e400}]}})",
         {"body", "config", "bounds", 0, "lower"}},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.body);
        auto answer = c.send_text("POST", r.target, r.body);
        ASSERT_EQ(answer.status, 422) << answer.body;
        // The parsed answer needs a name of its own: `entries` refers into it and would dangle if
        // it were a temporary.
        const bj::value json = answer.json();
        const auto& entries = json.at("detail").as_array();
        ASSERT_EQ(entries.size(), 1u) << answer.body;
        EXPECT_EQ(entries[0].at("loc"), r.loc);
        EXPECT_EQ(entries[0].at("type"), "float_parsing_size");
    }
    // Input, filter and model: the refused bounds_filter was not added as a fourth node.
    EXPECT_EQ(c.get("/workflows/" + wf).json().at("node_count"), 3);
    EXPECT_EQ(c.get("/workflows/" + wf + "/nodes").status, 200);
}
