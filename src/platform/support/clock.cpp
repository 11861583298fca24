// Reading the clock and the ISO text of timestamps, both ways.
#include "platform/support/clock.hpp"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace ombrel {

Timestamp now() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now());
}

std::string iso_text(Timestamp t) {
    using namespace std::chrono;
    // Rounds down rather than towards zero, so the fraction is never negative before 1970: -0.25 s
    // becomes second -1 and 750000 microseconds.
    auto secs = floor<seconds>(t);
    auto micros = (t - secs).count();
    // Not system_clock::to_time_t: it goes through nanoseconds, which end in the year 2262.
    auto tt = static_cast<std::time_t>(secs.time_since_epoch().count());
    std::tm local{};
    // Fills the caller's own struct, so threads do not share a static buffer.
    localtime_r(&tt, &local);
    char buf[40];
    int n =
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // Zero-padded to six digits, so 5000 microseconds print as .005000.
    if (micros != 0)
        n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ".%06lld",
                           static_cast<long long>(micros));
    return std::string(buf, static_cast<size_t>(n));
}

std::optional<Timestamp> parse_iso_text(std::string_view text) {
    std::tm local{};
    // Succeeds only if the number fills the whole width: "2a" stops at the letter and is refused.
    auto field = [&](size_t pos, size_t len, int& out) {
        if (pos + len > text.size()) return false;
        auto r = std::from_chars(text.data() + pos, text.data() + pos + len, out);
        return r.ec == std::errc{} && r.ptr == text.data() + pos + len;
    };
    int year, mon, day, hour, min, sec;
    // The length test comes first because it makes the fixed positions below valid to index. A
    // space is accepted in place of the T.
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    if (!field(0, 4, year) || !field(5, 2, mon) || !field(8, 2, day) || !field(11, 2, hour) ||
        !field(14, 2, min) || !field(17, 2, sec))
        return std::nullopt;
    long long micros = 0;
    if (text.size() > 19) {
        // One to six fraction digits are allowed, which makes total lengths of 21 to 26.
        if (text[19] != '.' || text.size() == 20 || text.size() > 26) return std::nullopt;
        auto digits = text.substr(20);
        int value = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (r.ec != std::errc{} || r.ptr != digits.data() + digits.size()) return std::nullopt;
        micros = value;
        // Scales by the digits left out: ".25" reads as 25 and is multiplied by ten four times,
        // giving 250000.
        for (size_t i = digits.size(); i < 6; ++i) micros *= 10;
    }
    local.tm_year = year - 1900;
    local.tm_mon = mon - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = min;
    local.tm_sec = sec;
    // A negative value lets mktime work out whether daylight saving time applies at that local
    // time.
    local.tm_isdst = -1;
    std::time_t tt = std::mktime(&local);
    if (tt == static_cast<std::time_t>(-1)) return std::nullopt;
    // Straight to microseconds: system_clock::from_time_t overflows its nanoseconds after 2262.
    return Timestamp(std::chrono::seconds(tt)) + std::chrono::microseconds(micros);
}

double seconds_between(Timestamp a, Timestamp b) {
    // Negative when b is earlier than a; a difference of 1500000 microseconds gives 1.5.
    return static_cast<double>((b - a).count()) / 1e6;
}

std::int64_t unix_millis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace ombrel
