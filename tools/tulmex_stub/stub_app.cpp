// The stand-in's HTTP application over its pools.
#include "stub_app.hpp"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>

#include "platform/http/response.hpp"

namespace ombrel::tulmex_stub {

namespace asio = boost::asio;
namespace bj = boost::json;
using http::Request;
using http::Response;

// Answers the list and pool calls from pools held in memory, with an optional delay and failure
// status. make_stub_app moves the pools and fault options into one constant state that both route
// handlers share. A handler builds its normal body from that state and hands it to answer, which
// waits out the delay and then sends either the failure or that body. call_of and applies settle
// which calls a fault covers; answer uses applies directly, and the program's drop rule combines
// the two.
FaultTarget parse_fault_target(std::string_view text) {
    if (text == "all") return FaultTarget::ALL;
    if (text == "list") return FaultTarget::LIST;
    if (text == "pool") return FaultTarget::POOL;
    throw ValueError("fault target must be all, list or pool, got '" + std::string(text) + "'");
}

bool applies(const FaultOptions& faults, FaultTarget call) {
    return faults.target == FaultTarget::ALL || faults.target == call;
}

// Works on the path alone: /experimental/designpool/7 is a pool call, and so is
// /experimental/designpool/abc, since the last segment is not checked for being a number.
// /experimental/designpool/7/x has a second slash after the prefix and is neither call.
std::optional<FaultTarget> call_of(std::string_view path) {
    static constexpr std::string_view prefix = "/experimental/designpool";
    if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view rest = path.substr(prefix.size());
    if (rest.empty() || rest == "/") return FaultTarget::LIST;
    // The empty case has returned above, so front() has a character to read. Requiring the slash
    // keeps /experimental/designpools, where rest is "s", from counting as a pool.
    if (rest.front() == '/' && rest.find('/', 1) == std::string_view::npos)
        return FaultTarget::POOL;
    return std::nullopt;
}

namespace {

struct StubState {
    std::vector<StubPool> pools;
    FaultOptions faults;
};

// What a call answers once the delay has passed: the failure status, or the data. Dropped
// connections are the serving loop's business (drop_server.hpp).
asio::awaitable<Response> answer(const StubState& state, FaultTarget call, int status,
                                 bj::value body) {
    // The delay ignores the fault target and comes before the failure check, so failures are held
    // back too. Awaiting a timer suspends only this coroutine and leaves the thread free for other
    // connections.
    if (state.faults.delay.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, state.faults.delay);
        co_await timer.async_wait(asio::use_awaitable);
    }
    // Checked before the prepared answer is used, so a configured failure also replaces the 404 of
    // an unknown run: with 503 set for pool calls, any run id gets 503.
    if (state.faults.fail_status && applies(state.faults, call)) {
        const int failure_status = *state.faults.fail_status;
        bj::object failure{
            {"detail", fmt::format("Stand-in failure (--fail-status {})", failure_status)}};
        co_return http::json_response(failure_status, failure);
    }
    co_return http::json_response(status, body);
}

}  // namespace

std::unique_ptr<http::Application> make_stub_app(std::vector<StubPool> pools, FaultOptions faults) {
    // Both handlers hold this shared_ptr, so the pools outlive this function, and const lets calls
    // that overlap during a delay read them without upsetting each other. The captured pointer
    // lives in the handler object, not in the coroutine's frame, so the handler must outlive its
    // suspended calls.
    auto state = std::make_shared<const StubState>(StubState{std::move(pools), faults});
    auto app = std::make_unique<http::Application>(
        http::AppInfo{.title = "Tulmex design tool (stand-in)",
                      .description = "Serves design pools from JSON files for demos and tests",
                      .version = "1.0.0"});

    http::RouteGroup group("/experimental/designpool", "designpool");
    group.add({.method = "GET",
               .path = "/",
               .operation = "list_runs",
               .description = "The runs, one per pool file, in file-name order.",
               .handler = [state](Request&) -> asio::awaitable<Response> {
                   bj::value runs = run_list(state->pools);
                   co_return co_await answer(*state, FaultTarget::LIST, 200, std::move(runs));
               }});
    group.add(
        {.method = "GET",
         .path = "/{runid}",
         .operation = "get_run_pool",
         .description = "The pool of the first file whose runid, truncated, is the one "
                        "asked for.",
         .params = {{.name = "runid",
                     .location = http::ParamLocation::PATH,
                     .type = http::ParamType::INTEGER,
                     .description = "Id of the run"}},
         .handler = [state](Request& req) -> asio::awaitable<Response> {
             const std::int64_t runid = req.param_int("runid");
             const StubPool* pool = find_pool(state->pools, runid);
             // Bodies are named before the co_await (a braced temporary inside one is
             // destroyed twice by GCC 12).
             if (!pool) {
                 bj::value missing = bj::object{{"detail", fmt::format("Run {} not found", runid)}};
                 co_return co_await answer(*state, FaultTarget::POOL, 404, std::move(missing));
             }
             // A copy, because the stored pool has to remain whole for later requests; only the
             // copy is moved into the answer.
             bj::value body = pool->pool;
             co_return co_await answer(*state, FaultTarget::POOL, 200, std::move(body));
         }});
    app->include(group);
    return app;
}

}  // namespace ombrel::tulmex_stub
