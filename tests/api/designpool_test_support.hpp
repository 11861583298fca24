#pragma once
// Shared by the design-pool proxy tests: the design tool in process, answering from a script,
// an example pool, and the fixture that runs the proxy against it.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../tulmex_ombrel/integrations/tulmex_environment.hpp"
#include "catalog_test_support.hpp"
#include "platform/http/response.hpp"
#include "tulmex_ombrel/api/designpool.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/integrations/tulmex_client.hpp"

namespace ombrel::api::designpool_testing {

namespace asio = boost::asio;
namespace bj = boost::json;
using ombrel::testing::HttpResult;

// One scripted answer of the tool: status and body text (sent as application/json, whether or
// not it is JSON).
struct ToolAnswer {
    int status = 200;
    std::string body;
};

// The design tool, in process: answers its two calls from a script the test sets, and counts
// the calls it receives.
class ToolStandIn {
  public:
    ToolStandIn() {
        http::RouteGroup group("/experimental/designpool");
        group.add({.method = "GET",
                   .path = "/",
                   .operation = "list",
                   .handler = [this](http::Request&) -> asio::awaitable<http::Response> {
                       co_return reply(list_calls_, list_);
                   }});
        group.add({.method = "GET",
                   .path = "/{runid}",
                   .operation = "pool",
                   .handler = [this](http::Request& req) -> asio::awaitable<http::Response> {
                       std::lock_guard lock(mutex_);
                       pool_ids_.push_back(req.path_param("runid"));
                       ToolAnswer a = pool_;
                       co_return http::text_response(a.status, a.body, "application/json");
                   }});
        app_.include(group);
        server_.emplace(app_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

    void set_list(ToolAnswer a) {
        std::lock_guard lock(mutex_);
        list_ = std::move(a);
    }
    void set_pool(ToolAnswer a) {
        std::lock_guard lock(mutex_);
        pool_ = std::move(a);
    }
    void set_runs(const bj::array& runs) {
        set_list({200, bj::serialize(bj::object{{"runs", runs}})});
    }
    void set_pool_json(const bj::value& pool) { set_pool(ToolAnswer{200, bj::serialize(pool)}); }

    int list_calls() {
        std::lock_guard lock(mutex_);
        return list_calls_;
    }
    // The run ids of the pool calls, as sent.
    std::vector<std::string> pool_calls() {
        std::lock_guard lock(mutex_);
        return pool_ids_;
    }

  private:
    http::Response reply(int& counter, const ToolAnswer& answer) {
        std::lock_guard lock(mutex_);
        ++counter;
        return http::text_response(answer.status, answer.body, "application/json");
    }

    std::mutex mutex_;
    ToolAnswer list_{200, R"({"runs": []})"};
    ToolAnswer pool_{404, R"({"detail": "no such run"})"};
    int list_calls_ = 0;
    std::vector<std::string> pool_ids_;
    http::Application app_;
    std::optional<ombrel::testing::TestServer> server_;
};

// A pool of design variables a (dbid 11) and b, evaluations c (an objective) and d (an
// objective too, but also the name of the one constraint), two designs.
inline bj::object example_pool() {
    auto design = [](int dbid, double a, double b, double c, double d, double monitor) {
        return bj::object{
            {"constraints",
             bj::array{bj::object{{"limit", 1.0}, {"monitor", monitor}, {"state", "satisfied"}}}},
            {"dbid", dbid},
            {"design_variables", bj::array{a, b}},
            {"evaluations", bj::array{c, d}},
            {"name", "D"},
            {"runid", 4},
            {"state", "completed"}};
    };
    return bj::object{
        {"constraints",
         bj::array{
             bj::object{{"comperator", "<="}, {"considered", true}, {"dbid", 31}, {"name", "d"}}}},
        {"design_variables", bj::array{bj::object{{"active", true},
                                                  {"dbid", 11},
                                                  {"lower_bound", 0},
                                                  {"name", "a"},
                                                  {"upper_bound", 10}},
                                       bj::object{{"active", true},
                                                  {"dbid", 12.9},
                                                  {"lower_bound", -1.5},
                                                  {"name", "b"},
                                                  {"upper_bound", 2.5}}}},
        {"designs", bj::array{design(7, 0.5, 1.5, 10, 20, 0.7), design(8, 0.25, 2, 11, 21, 1.2)}},
        {"evaluations", bj::array{bj::object{{"dbid", 21}, {"name", "c"}, {"objective", true}},
                                  bj::object{{"dbid", 22}, {"name", "d"}, {"objective", true}}}}};
}

inline bj::array runs(std::initializer_list<std::pair<const char*, bj::value>> list) {
    bj::array out;
    for (const auto& [name, id] : list) out.emplace_back(bj::object{{"name", name}, {"runid", id}});
    return out;
}

// The proxy on a server of its own, its client pointed at `tool_url` with one attempt (and so
// no pauses) unless a test asks for more.
class DesignPoolApi : public ::testing::Test {
  protected:
    void use_environment(std::map<std::string, std::string> values) {
        env_.reset();
        env_.emplace(values);
    }
    void SetUp() override {
        app_.include(make_designpool_router(api::process_services()));
        server_.emplace(app_);
        use_environment({{"TULMEX_BASE_URL", tool_.url()},
                         {"TULMEX_MAX_RETRIES", "1"},
                         {"TULMEX_TIMEOUT", "5"}});
        client_.emplace(server_->port());
    }
    // The next case starts with a client made from its own environment.
    void TearDown() override {
        ombrel::testing::run_on_loop(*server_, integrations::close_tulmex_client);
    }

    HttpResult get(const std::string& path) { return client_->get(path); }
    static std::string detail(const HttpResult& r) {
        return std::string(r.json().at("detail").as_string());
    }

    ToolStandIn tool_;
    http::Application app_;
    std::optional<ombrel::testing::TestServer> server_;
    std::optional<TulmexEnvironment> env_;
    std::optional<ombrel::testing::HttpTestClient> client_;
};

}  // namespace ombrel::api::designpool_testing
