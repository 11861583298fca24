/*
 * Application and server are built once per suite and kept in static pointers, while each test
 * gets a client of its own. The routes are given the process-wide services, and the tests reach
 * the same engine directly through on_loop, so a test can change state behind the routes and then
 * ask over HTTP, or the other way round. Because that engine outlives a suite, SetUp must clear
 * its store before a test creates anything. The request helpers build on one another: chain uses
 * add_node and connect, which send through client_. Their checks are EXPECTs, so a failed one is
 * recorded and the test goes on.
 */
#pragma once
// One server with the workflow route groups (core, nodes, connections, execution, surrogates,
// events) for a whole test suite, an empty workflow store before each test, and the requests
// the tests make most.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "catalog_test_support.hpp"
#include "platform/json/text.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/api/workflow_connections.hpp"
#include "tulmex_ombrel/api/workflow_core.hpp"
#include "tulmex_ombrel/api/workflow_dependencies.hpp"
#include "tulmex_ombrel/api/workflow_events.hpp"
#include "tulmex_ombrel/api/workflow_execution.hpp"
#include "tulmex_ombrel/api/workflow_nodes.hpp"
#include "tulmex_ombrel/api/workflow_surrogates.hpp"
#include "tulmex_ombrel/workflow/engine.hpp"
#include "workflow_test_nodes.hpp"

namespace ombrel::api::testing {

using ombrel::testing::HttpResult;

inline std::unique_ptr<http::Application> make_workflow_app() {
    auto app = std::make_unique<http::Application>(
        http::AppInfo{.title = "Workflow API test", .version = "1.0.0"});
    api::Services& services = api::process_services();
    app->include(make_workflow_core_router(services));
    app->include(make_workflow_nodes_router(services));
    app->include(make_workflow_connections_router(services));
    app->include(make_workflow_execution_router(services));
    app->include(make_workflow_surrogates_router(services));
    app->include(make_workflow_events_router(services));
    return app;
}

// Percent-encodes everything but unreserved characters, as a client puts an id into a path.
inline std::string encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        // The loop variable is unsigned because std::isalnum is undefined for negative values,
        // which a plain char holding a UTF-8 byte can be. A slash is escaped too, so an id cannot
        // split the path into more segments.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the terminating null: a space becomes
            // %20, and the two bytes of an e with acute accent become %C3%A9.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// A string member as std::string, for comparisons with ids.
inline std::string text(const bj::value& v) {
    // Anything but a string is serialized rather than read with as_string, which would throw; a
    // number 5 gives "5", and the comparison then fails with a readable value.
    return v.is_string() ? std::string(v.as_string()) : bj::serialize(v);
}

// The body of a refusal that carries one message. Malformed requests answer with an array under
// the same key instead, so the tests check those separately.
inline bj::value detail(std::string text) {
    return bj::object{{"detail", std::move(text)}};
}

class WorkflowApi : public ::testing::Test {
  protected:
    // Runs a coroutine on the server's loop, where the handlers and the shared instances live.
    template <class MakeTask>
    static auto on_loop(MakeTask make_task) {
        // Takes coroutines, as in SetUp, as well as plain callables, as in workflow_object, and
        // passes their result back to the test's thread.
        return ombrel::testing::run_on_loop(*server_, std::move(make_task));
    }

    static void SetUpTestSuite() {
        // The node types must be known before the first request adds a node. This runs again for
        // each suite in the process, so the registration has to bear repetition.
        register_workflow_test_types();
        // Ownership passes to the static pointer here, and TearDownTestSuite deletes it.
        app_ = make_workflow_app().release();
        server_ = new ombrel::testing::TestServer(*app_);
    }
    static void TearDownTestSuite() {
        // The server was built on *app_, so it has to go first. Nulling both pointers afterwards
        // leaves them ready for the next suite that uses this fixture.
        delete server_;
        delete app_;
        server_ = nullptr;
        app_ = nullptr;
    }
    void SetUp() override {
        // Tests compare whole listings, which workflows left by an earlier test would spoil. A
        // derived fixture that overrides SetUp has to call this one first.
        on_loop([]() -> asio::awaitable<void> {
            co_await get_execution_engine().storage()->clear_all();
        });
    }

    static std::shared_ptr<workflow::WorkflowGraph> workflow_object(const std::string& id) {
        // Only the lookup runs on the loop. The shared pointer is then used on the test's thread,
        // so look into the graph when no request is changing it.
        return on_loop([id]() { return get_execution_engine().get_workflow(id); });
    }

    HttpResult patch(const std::string& target, const bj::value& body) {
        return client_.request("PATCH", target, bj::serialize(body),
                               {{"Content-Type", "application/json"}});
    }

    // `count` copies of one POST, each on a connection of its own, all sent at once; the
    // answers in no particular order.
    std::vector<HttpResult> post_concurrently(const std::string& target, const bj::value& body,
                                              int count) {
        std::vector<ombrel::testing::HttpTestClient> clients;
        for (int i = 0; i < count; ++i) clients.emplace_back(server_->port());
        // Connected before the start, so the requests arrive together.
        for (auto& c : clients) EXPECT_EQ(c.get("/workflows/").status, 200);
        // Sized in advance so that each sender writes a slot of its own, with no lock and no
        // reallocation under a running thread.
        std::vector<HttpResult> answers(static_cast<std::size_t>(count));
        // Opens when the last of `count` senders arrives, so exactly that many threads must reach
        // it; with fewer, the others would wait forever.
        std::latch start(count);
        {
            // The inner block ends the jthreads' lifetime, which joins them, so all answers are
            // written before the vector is returned.
            std::vector<std::jthread> senders;
            for (int i = 0; i < count; ++i)
                senders.emplace_back([&, i] {
                    start.arrive_and_wait();
                    answers[static_cast<std::size_t>(i)] =
                        clients[static_cast<std::size_t>(i)].post_json(target, body);
                });
        }
        return answers;
    }

    std::string create_workflow(const std::string& name = "flow") {
        HttpResult r = client_.post_json("/workflows/", bj::object{{"name", name}});
        EXPECT_EQ(r.status, 201) << r.body;
        // If the creation failed and the answer has no workflow_id, at() throws and ends the test
        // here instead of handing on an unusable id.
        return std::string(r.json().at("workflow_id").as_string());
    }

    // Gives the whole answer without judging it, for tests that expect a refusal; add_node is the
    // variant that expects success.
    HttpResult add_node_result(const std::string& workflow_id, const std::string& type,
                               bj::object config = {}) {
        return client_.post_json("/workflows/" + encode(workflow_id) + "/nodes",
                                 bj::object{{"node_type", type}, {"config", std::move(config)}});
    }

    std::string add_node(const std::string& workflow_id, const std::string& type,
                         bj::object config = {}) {
        HttpResult r = add_node_result(workflow_id, type, std::move(config));
        EXPECT_EQ(r.status, 201) << r.body;
        // A refused node yields an empty id, so the caller runs on and its later requests fail in
        // turn; the first recorded failure is the one to read.
        return r.status == 201 ? std::string(r.json().at("node_id").as_string()) : "";
    }

    // The output key comes before the input key. The defaults fit an edge from a source or pass
    // node into a pass node, which is what chain relies on.
    HttpResult connect(const std::string& workflow_id, const std::string& source,
                       const std::string& target, const std::string& output = "output",
                       const std::string& input = "dataset") {
        return client_.post_json("/workflows/" + encode(workflow_id) + "/connections",
                                 bj::object{{"source_node_id", source},
                                            {"target_node_id", target},
                                            {"source_output_key", output},
                                            {"target_input_key", input}});
    }

    // A -> B -> C of a source and two pass nodes; the ids in that order.
    std::vector<std::string> chain(const std::string& workflow_id) {
        std::string a = add_node(workflow_id, "test_source", {{"name", "A"}, {"value", 1.0}});
        std::string b = add_node(workflow_id, "test_pass", {{"name", "B"}});
        std::string c = add_node(workflow_id, "test_pass", {{"name", "C"}});
        EXPECT_EQ(connect(workflow_id, a, b).status, 201);
        EXPECT_EQ(connect(workflow_id, b, c).status, 201);
        return {a, b, c};
    }

    std::string node_path(const std::string& workflow_id, const std::string& node_id,
                          const std::string& rest = "") {
        // `rest` is appended unencoded, so it may hold further segments or a query, and the caller
        // must encode any id inside it.
        return "/workflows/" + encode(workflow_id) + "/nodes/" + encode(node_id) + rest;
    }

    // Not static, so no connection is carried from one test to the next. GoogleTest constructs the
    // fixture after SetUpTestSuite, so server_ is already set when this reads the port.
    ombrel::testing::HttpTestClient client_{server_->port()};

    static http::Application* app_;
    static ombrel::testing::TestServer* server_;
};

// Inline, because this header is included by several test sources and the statics must still have
// a single definition. Derived fixtures share these two pointers and do not get their own.
inline http::Application* WorkflowApi::app_ = nullptr;
inline ombrel::testing::TestServer* WorkflowApi::server_ = nullptr;

}  // namespace ombrel::api::testing
