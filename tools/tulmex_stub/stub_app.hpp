#pragma once
// The stand-in's HTTP application: the design tool's two calls over a folder of pools, with
// fault modes for demos and tests.
//
//   GET /experimental/designpool/          {"runs": [{"name", "runid"}, ...]}
//   GET /experimental/designpool/{runid}   the run's pool; 404 {"detail"} for an unknown run
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/http/application.hpp"
#include "pool_folder.hpp"

namespace ombrel::tulmex_stub {

// Which of the two calls the failure modes (fail_status, drop) apply to.
enum class FaultTarget { ALL, LIST, POOL };
// "all", "list", "pool"; throws ValueError for anything else.
FaultTarget parse_fault_target(std::string_view text);

struct FaultOptions {
    // Answer this status (400-599) with {"detail": ...} instead of the data.
    std::optional<int> fail_status{};
    FaultTarget target = FaultTarget::ALL;
    // Wait this long before every answer.
    std::chrono::milliseconds delay{0};
    // Close the connection without an answer (served by drop_server.hpp).
    bool drop = false;
};

// Whether the failure modes apply to `call`.
bool applies(const FaultOptions& faults, FaultTarget call);
// Which call a request path is: the list (with or without the trailing slash), a pool, or
// neither.
std::optional<FaultTarget> call_of(std::string_view path);

std::unique_ptr<http::Application> make_stub_app(std::vector<StubPool> pools,
                                                 FaultOptions faults = {});

}  // namespace ombrel::tulmex_stub
