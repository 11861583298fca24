#pragma once
// A workflow graph with its own id and a subscription to its events, for the run tests.
#include <gtest/gtest.h>

#include "test_nodes.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::workflow::testing {

// A graph with its own workflow id, and a subscription to that workflow's events.
class RunFixture : public ::testing::Test {
  protected:
    RunFixture() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        workflow_id = std::string(info->test_suite_name()) + "." + info->name();
        graph = std::make_shared<WorkflowGraph>(workflow_id, WorkflowMetadata{.name = "test"});
        queue = run_all(io, events::get_event_manager().subscribe(workflow_id));
    }
    ~RunFixture() override {
        run_all(io, events::get_event_manager().unsubscribe(workflow_id, queue));
    }

    template <class T>
    std::shared_ptr<T> add(std::shared_ptr<T> node) {
        graph->add_node(node);
        return node;
    }
    void connect(const std::string& from, const std::string& to,
                 const std::string& input = "dataset") {
        graph->add_connection(edge(from, to, input));
    }
    // A chain A -> B -> C of pass-through nodes; B may be given other options.
    void chain(TestNode::Options b_options = {}) {
        add(source_node("A"));
        add(pass_node("B", std::move(b_options)));
        add(pass_node("C"));
        connect("A", "B");
        connect("B", "C");
    }
    std::string status_of(const std::string& id) {
        return std::string(nodes::to_string(graph->nodes.at(id)->status));
    }
    // Runs the whole workflow to the end of everything it started; the run's error, or "".
    std::string run(bool parallel) {
        try {
            summary = run_all(io, graph->execute(parallel));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    std::vector<std::string> events() { return drain(*queue); }

    boost::asio::io_context io;
    std::string workflow_id;
    std::shared_ptr<WorkflowGraph> graph;
    events::EventQueuePtr queue;
    boost::json::object summary;
};

// Most run behaviour is the same one node after another and concurrently.
}  // namespace ombrel::workflow::testing
