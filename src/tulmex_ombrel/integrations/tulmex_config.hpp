#pragma once
// Where the design tool listens and how patiently it is asked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/support/error.hpp"

namespace ombrel::integrations {

// A design-tool setting that cannot be read: a fault of the service's configuration, not of a
// request.
class TulmexSettingError : public ValueError {
  public:
    using ValueError::ValueError;
};

struct TulmexConfig {
    std::string base_url = "http://localhost:12344";
    // Seconds for each phase of an exchange: connecting, sending, each wait for data of the
    // answer, waiting for a free pooled connection.
    double timeout = 30.0;
    // Attempts per request in all, the first included; 0 or less sends nothing.
    int max_retries = 3;
    // Bearer token; sent only when present and not empty. Never logged.
    std::optional<std::string> api_key;
    // Seconds one attempt may take in all, whatever each phase's own limit: a tool that
    // trickles its answer cannot hold a request for ever. Infinity: no deadline.
    double request_deadline = 120.0;
    // Largest answer body accepted. A pool of 100 000 designs is about 100 MB of JSON; an
    // answer without end must not exhaust memory.
    std::uint64_t max_body_bytes = 256ull << 20;

    // From TULMEX_BASE_URL, TULMEX_TIMEOUT, TULMEX_MAX_RETRIES, TULMEX_API_KEY,
    // TULMEX_REQUEST_DEADLINE and TULMEX_MAX_RESPONSE_MB, each falling back to the default
    // above when unset. Throws TulmexSettingError when TULMEX_TIMEOUT or TULMEX_REQUEST_DEADLINE is
    // not a decimal number of seconds (NaN and negative values included), TULMEX_MAX_RETRIES
    // not a decimal integer, or TULMEX_MAX_RESPONSE_MB not a positive decimal integer (MiB);
    // surrounding whitespace is allowed in all of them.
    static TulmexConfig from_environment();
};

// The parsing rules of the numeric variables; `variable` names it in the error text.
double parse_timeout_text(std::string_view text, std::string_view variable = "TULMEX_TIMEOUT");
int parse_retries_text(std::string_view text, std::string_view variable = "TULMEX_MAX_RETRIES");
// A whole number of MiB, at least 1, as bytes.
std::uint64_t parse_mebibytes_text(std::string_view text,
                                   std::string_view variable = "TULMEX_MAX_RESPONSE_MB");

}  // namespace ombrel::integrations
