// The design-tool settings read from the environment, with their checks.
#include "tulmex_ombrel/integrations/tulmex_config.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/support/error.hpp"

namespace ombrel::integrations {
namespace {

// Builds the settings from environment variables, each one that is set replacing the default of
// its field. Numeric texts are trimmed, lose one leading plus and must then be a number to their
// last character. The size parser builds on the integer parser and adds its own lower limit and
// the conversion to bytes. The first text that fails throws, so a partly read configuration is
// never returned.
std::string_view trimmed(std::string_view s) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// from_chars takes no leading '+', which a decimal number may carry.
std::string_view without_plus(std::string_view s) {
    // "+5" becomes "5", but "+-5" and a lone "+" stay whole and are then refused by from_chars.
    // Without the look at the second character "+-5" would pass as -5.
    if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    return s;
}

std::optional<std::string> env(const char* name) {
    // A variable set to nothing gives an empty string, not nullopt, so an empty numeric variable
    // fails in its parser instead of taking the default.
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

double parse_timeout_text(std::string_view text, std::string_view variable) {
    const std::string_view t = without_plus(trimmed(text));
    double value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // from_chars stops at the first character that does not fit, so "30s" yields 30 without an
    // error code; only the comparison of `end` refuses it.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size())
        throw TulmexSettingError(fmt::format("{}: not a decimal number: '{}'", variable, text));
    // A NaN or negative time-out has no sound meaning; infinity means "no time-out".
    if (std::isnan(value) || value < 0)
        throw TulmexSettingError(fmt::format(
            "{}: a time-out must be a non-negative number of seconds, got '{}'", variable, text));
    return value;
}

int parse_retries_text(std::string_view text, std::string_view variable) {
    const std::string_view t = without_plus(trimmed(text));
    int value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // "1.5" stops at the point and is refused, as is 3000000000, which overflows int. Negative
    // values pass.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size())
        throw TulmexSettingError(fmt::format("{}: not a decimal integer: '{}'", variable, text));
    return value;
}

std::uint64_t parse_mebibytes_text(std::string_view text, std::string_view variable) {
    const int mebibytes = parse_retries_text(text, variable);
    // Zero would refuse every answer with a body: no use, so most likely a slip.
    if (mebibytes < 1)
        throw TulmexSettingError(fmt::format(
            "{}: a size must be a whole number of MiB, at least 1, got '{}'", variable, text));
    // Widened before the shift: 2048 MiB is 2147483648 bytes, already too large for an int.
    return static_cast<std::uint64_t>(mebibytes) << 20;
}

TulmexConfig TulmexConfig::from_environment() {
    TulmexConfig config;
    if (auto v = env("TULMEX_BASE_URL")) config.base_url = *v;
    if (auto v = env("TULMEX_TIMEOUT")) config.timeout = parse_timeout_text(*v);
    if (auto v = env("TULMEX_MAX_RETRIES")) config.max_retries = parse_retries_text(*v);
    config.api_key = env("TULMEX_API_KEY");
    if (auto v = env("TULMEX_REQUEST_DEADLINE"))
        config.request_deadline = parse_timeout_text(*v, "TULMEX_REQUEST_DEADLINE");
    if (auto v = env("TULMEX_MAX_RESPONSE_MB")) config.max_body_bytes = parse_mebibytes_text(*v);
    return config;
}

}  // namespace ombrel::integrations
