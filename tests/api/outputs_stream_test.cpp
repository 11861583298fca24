// The outputs answer of large data: streamed in blocks rendered off the loop, kept for the next
// request until the node's outputs change, and cut off cleanly when the client leaves.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "platform/json/text.hpp"
#include "stream_test_client.hpp"
#include "tulmex_ombrel/api/render_cache.hpp"
#include "workflow_api_fixture.hpp"

namespace ombrel::api::testing {
namespace {

using OutputsStream = WorkflowApi;

// The all-outputs answer of an emitter, as the compact writer would write it.
std::string emitter_answer(const std::string& node_id, const HttpResult& r) {
    const bj::value parsed = r.json();
    auto member = [&](const char* key) {
        return json::write(parsed.at("outputs").at(key).at("created_at"));
    };
    std::string data;
    EmitterNode::last_emitted().as_dataset()->append_json_text(data);
    return R"({"node_id":)" + json::write(bj::value(node_id)) + R"(,"outputs":{"output":{)" +
           R"("created_at":)" + member("output") + R"(,"has_data":true,"data":)" + data +
           R"(},"extra":{"created_at":)" + member("extra") + R"(,"has_data":true,"data":7}}})";
}

// The text of a large data set, a missing value and infinities included, is the one the
// document writer gives, in both forms of the answer; it went out as a stream.
TEST_F(OutputsStream, StreamedAnswerKeepsItsBytes) {
    const std::string wf = create_workflow();
    const std::string id =
        add_node(wf, "test_emitter", {{"name", "big"}, {"kind", "large_dataset"}});
    ASSERT_EQ(client_.post_json(node_path(wf, id, "/execute"), nullptr).status, 200);

    HttpResult all = client_.get(node_path(wf, id, "/outputs"));
    ASSERT_EQ(all.status, 200);
    EXPECT_EQ(all.header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(all.header("Content-Type"), "application/json");
    EXPECT_EQ(all.body, emitter_answer(id, all));

    HttpResult one = client_.get(node_path(wf, id, "/outputs?output_key=output"));
    ASSERT_EQ(one.status, 200);
    std::string data;
    EmitterNode::last_emitted().as_dataset()->append_json_text(data);
    const std::string one_text =
        R"({"node_id":)" + json::write(bj::value(id)) + R"(,"output_key":"output","created_at":)" +
        json::write(one.json().at("created_at")) + R"(,"has_data":true,"data":)" + data + "}";
    EXPECT_EQ(one.body, one_text);
    // Both streamed answers left the connection open for the next request.
    EXPECT_FALSE(one.closed);
    EXPECT_EQ(client_.connections_opened(), 1);

    // An HTTP/1.0 client gets the same bytes without chunks, ended by the close.
    const std::string answer =
        client_.raw_exchange("GET " + node_path(wf, id, "/outputs?output_key=output") +
                             " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    const std::size_t head_end = answer.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << answer.substr(0, 200);
    const std::string head = answer.substr(0, head_end);
    EXPECT_TRUE(head.starts_with("HTTP/1.0 200 OK\r\n")) << head;
    EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    EXPECT_EQ(answer.substr(head_end + 4), one_text);
}

// A second request for unchanged outputs sends the kept text; each change that gives or may
// give the node other outputs drops it, and the next request renders again.
TEST_F(OutputsStream, KeptTextUntilTheOutputsChange) {
    struct Change {
        const char* what;
        std::function<int(const std::string& wf, const std::string& id)> make;
    };
    const Change changes[] = {
        {"the node runs again",
         [this](const std::string& wf, const std::string& id) {
             return client_.post_json(node_path(wf, id, "/execute"), nullptr).status;
         }},
        {"the workflow runs",
         [this](const std::string& wf, const std::string&) {
             return client_.post_json("/workflows/" + encode(wf) + "/execute", nullptr).status;
         }},
        {"its configuration changes",
         [this](const std::string& wf, const std::string& id) {
             return patch(node_path(wf, id), bj::object{{"config", {{"name", "renamed"}}}}).status;
         }},
        {"its cache is cleared",
         [this](const std::string& wf, const std::string& id) {
             return client_.del(node_path(wf, id, "/cache")).status;
         }},
    };
    RenderCache& cache = process_services().renders;
    for (const Change& change : changes) {
        cache.clear();
        const std::string wf = create_workflow();
        const std::string id =
            add_node(wf, "test_emitter", {{"name", "big"}, {"kind", "large_dataset"}});
        ASSERT_EQ(client_.post_json(node_path(wf, id, "/execute"), nullptr).status, 200);
        const std::string path = node_path(wf, id, "/outputs?output_key=output");

        const std::string first = client_.get(path).body;
        EXPECT_EQ(cache.entries(), 1u) << change.what;
        const std::size_t hits = cache.hits();
        EXPECT_EQ(client_.get(path).body, first) << change.what;
        EXPECT_EQ(cache.hits(), hits + 1) << change.what;

        const int status = change.make(wf, id);
        EXPECT_TRUE(status == 200 || status == 204) << change.what << ": " << status;
        EXPECT_EQ(cache.entries(), 0u) << change.what;
        HttpResult after = client_.get(path);
        ASSERT_EQ(after.status, 200) << change.what;
        EXPECT_EQ(cache.hits(), hits + 1) << change.what << ": rendered, not sent from the cache";
        EXPECT_EQ(cache.entries(), 1u) << change.what;
    }
    // Removing the node, or its workflow, drops what was kept for it.
    const std::string wf = create_workflow();
    const std::string id =
        add_node(wf, "test_emitter", {{"name", "big"}, {"kind", "large_dataset"}});
    ASSERT_EQ(client_.post_json(node_path(wf, id, "/execute"), nullptr).status, 200);
    cache.clear();
    ASSERT_EQ(client_.get(node_path(wf, id, "/outputs")).status, 200);
    EXPECT_EQ(cache.entries(), 1u);
    EXPECT_EQ(client_.del(node_path(wf, id)).status, 204);
    EXPECT_EQ(cache.entries(), 0u);
}

// A client that leaves in the middle of a large answer: the server goes on serving, and the
// answer is whole for the next client.
TEST_F(OutputsStream, ClientLeavingMidAnswer) {
    const std::string wf = create_workflow();
    const std::string id =
        add_node(wf, "test_emitter", {{"name", "huge"}, {"kind", "huge_dataset"}});
    ASSERT_EQ(client_.post_json(node_path(wf, id, "/execute"), nullptr).status, 200);
    const std::string path = node_path(wf, id, "/outputs?output_key=output");
    process_services().renders.clear();
    for (int round = 0; round < 3; ++round) {
        ombrel::testing::StreamClient leaving(server_->port(), path);
        ASSERT_EQ(leaving.status(), 200);
        ASSERT_TRUE(leaving.next_chunk());
        leaving.disconnect();
        EXPECT_EQ(client_.get("/workflows/").status, 200);
    }
    HttpResult whole = client_.get(path);
    ASSERT_EQ(whole.status, 200);
    std::string data;
    EmitterNode::last_emitted().as_dataset()->append_json_text(data);
    EXPECT_TRUE(whole.body.ends_with(R"(,"has_data":true,"data":)" + data + "}"));
}

// A stop while a large answer is under way lets it finish, as a request in flight, and the
// text sent is the whole one. The suite's server is started again afterwards.
TEST_F(OutputsStream, StopInTheMiddleOfAnAnswerLetsItFinish) {
    const std::string wf = create_workflow();
    const std::string id =
        add_node(wf, "test_emitter", {{"name", "huge"}, {"kind", "huge_dataset"}});
    ASSERT_EQ(client_.post_json(node_path(wf, id, "/execute"), nullptr).status, 200);
    process_services().renders.clear();
    std::string body;
    {
        ombrel::testing::StreamClient stream(server_->port(),
                                             node_path(wf, id, "/outputs?output_key=output"));
        ASSERT_EQ(stream.status(), 200);
        auto first = stream.next_chunk();
        ASSERT_TRUE(first);
        body = *first;
        auto stopped = std::async(std::launch::async, [] { return server_->stop(); });
        while (auto piece = stream.next_chunk()) body += *piece;
        EXPECT_TRUE(stream.complete());
        stopped.get();
    }
    delete server_;
    server_ = new ombrel::testing::TestServer(*app_);
    std::string data;
    EmitterNode::last_emitted().as_dataset()->append_json_text(data);
    EXPECT_TRUE(body.ends_with(R"(,"has_data":true,"data":)" + data + "}"));
    EXPECT_EQ(process_services().renders.entries(), 1u);
}

}  // namespace
}  // namespace ombrel::api::testing
