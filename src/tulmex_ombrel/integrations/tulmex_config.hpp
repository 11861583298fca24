#pragma once
// Where the design tool listens and how patiently it is asked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel::integrations {

struct TulmexConfig {
    std::string base_url = "http://localhost:12344";
    // Seconds for each phase of an exchange: connecting, sending, each wait for data of the
    // answer, waiting for a free pooled connection.
    double timeout = 30.0;
    // Attempts per request in all, the first included; 0 or less sends nothing.
    int max_retries = 3;
    // Bearer token; sent only when present and not empty. Never logged.
    std::optional<std::string> api_key;
    // Largest answer body accepted (not read from the environment): design pools are large,
    // but an answer without end must not exhaust memory.
    std::uint64_t max_body_bytes = 1ull << 30;

    // From TULMEX_BASE_URL, TULMEX_TIMEOUT, TULMEX_MAX_RETRIES and TULMEX_API_KEY, each
    // falling back to the default above when unset. Throws ValueError when TULMEX_TIMEOUT is
    // not a decimal number of seconds (NaN and negative values included) or TULMEX_MAX_RETRIES
    // not a decimal integer; surrounding whitespace is allowed in both.
    static TulmexConfig from_environment();
};

// The parsing rules of the two numeric variables; `variable` names it in the error text.
double parse_timeout_text(std::string_view text, std::string_view variable = "TULMEX_TIMEOUT");
int parse_retries_text(std::string_view text, std::string_view variable = "TULMEX_MAX_RETRIES");

}  // namespace ombrel::integrations
