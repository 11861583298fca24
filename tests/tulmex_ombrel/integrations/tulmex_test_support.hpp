#pragma once
// Helpers of the design-tool client tests: settings, a refused address, the error of a call,
// a fixture with a recording stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../../platform/http/client/stand_in.hpp"
#include "tulmex_ombrel/integrations/tulmex_client.hpp"

namespace tulmex_test {

using namespace ombrel::integrations;
using namespace stand_in;

inline const char* kRuns =
    R"({"runs": [{"name": "first", "runid": 3}, {"name": "second", "runid": 5}]})";
inline const char* kPool =
    R"({"constraints": [], "design_variables": [], "designs": [], "evaluations": []})";

// Records the pauses the loop asks for instead of sleeping through them.
struct PauseLog {
    std::vector<std::chrono::milliseconds> pauses;
    RetryPause pause() {
        return [this](std::chrono::milliseconds d) -> asio::awaitable<void> {
            pauses.push_back(d);
            co_return;
        };
    }
};

inline TulmexConfig config_for(std::string base_url, int retries = 3, double timeout = 2.0) {
    TulmexConfig c;
    c.base_url = std::move(base_url);
    c.max_retries = retries;
    c.timeout = timeout;
    return c;
}

inline std::string refused_url() {
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return "http://127.0.0.1:" + std::to_string(probe.local_endpoint().port());
}

// The error a call ends in; fails the test when it succeeds instead.
template <class T>
asio::awaitable<TulmexAPIError> error_of(asio::awaitable<T> call) {
    try {
        co_await std::move(call);
    } catch (const TulmexAPIError& e) {
        co_return e;
    }
    ADD_FAILURE() << "the call succeeded";
    co_return TulmexAPIError("none");
}

class TulmexClientTest : public ::testing::Test {
  protected:
    asio::io_context io;
    PauseLog log;
    int requests = 0;
    std::vector<ServerRequest> seen;

    Server::Session answering(int status, std::string body) {
        return http_session(
            [this, status, body](const ServerRequest& req) {
                seen.push_back(req);
                return answer(status, body, "application/json");
            },
            &requests);
    }
};

}  // namespace tulmex_test
