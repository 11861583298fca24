#pragma once
// Wall-clock timestamps of the service: local time without a zone, microsecond resolution.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel {

using Timestamp = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// The current wall-clock time, truncated to microseconds.
Timestamp now();

// YYYY-MM-DDTHH:MM:SS[.ffffff] in local time; the fraction is left out when it is 0.
std::string iso_text(Timestamp t);

// Reads the text that iso_text writes (local time); nothing when it does not parse.
std::optional<Timestamp> parse_iso_text(std::string_view text);

// Seconds from a to b as a 64-bit float.
double seconds_between(Timestamp a, Timestamp b);

// Whole milliseconds since the Unix epoch, from the system clock.
std::int64_t unix_millis();

}  // namespace ombrel
