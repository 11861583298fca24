// Header-name comparison and time-out conversion of the client's settings.
#include "platform/http/client/client_options.hpp"

#include <algorithm>
#include <cmath>

#include "platform/support/error.hpp"

namespace ombrel::http::client {

bool same_field_name(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

std::chrono::nanoseconds limit_from_seconds(double seconds) {
    if (std::isnan(seconds) || seconds < 0)
        throw ValueError("A time-out must be a non-negative number of seconds");
    // A century is "forever" here, and keeps deadline arithmetic away from overflow.
    constexpr double kForever = 100.0 * 365 * 24 * 3600;
    if (seconds >= kForever) return Timeouts::unlimited;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(seconds));
}

Timeouts Timeouts::uniform(double seconds) {
    const std::chrono::nanoseconds limit = limit_from_seconds(seconds);
    return Timeouts{limit, limit, limit, limit};
}

}  // namespace ombrel::http::client
