// Shortest round-trip text of a double in the service's layout.
#include "platform/json/float_text.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace ombrel::json {

namespace {

constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void put_pair(char* p, std::uint32_t n) {
    std::memcpy(p, DIGIT_PAIRS + 2 * n, 2);
}

// The digits of n (no leading zeros) ending at `end`; returns where they start.
char* put_digits(char* end, std::uint32_t n) {
    while (n >= 100) {
        end -= 2;
        put_pair(end, n % 100);
        n /= 100;
    }
    if (n >= 10) {
        end -= 2;
        put_pair(end, n);
    } else {
        *--end = static_cast<char>('0' + n);
    }
    return end;
}

// Exactly eight digits of n < 10^8 ending at `end`, leading zeros included.
char* put_eight(char* end, std::uint32_t n) {
    const std::uint32_t high = n / 10000, low = n % 10000;
    end -= 8;
    put_pair(end, high / 100);
    put_pair(end + 2, high % 100);
    put_pair(end + 4, low / 100);
    put_pair(end + 6, low % 100);
    return end;
}

// A significand has at most 17 digits; eight at a time keeps the arithmetic in 32 bits.
char* put_significand(char* end, std::uint64_t n) {
    constexpr std::uint64_t EIGHT = 100'000'000;
    while (n >= EIGHT) {
        const std::uint64_t high = n / EIGHT;
        end = put_eight(end, static_cast<std::uint32_t>(n - high * EIGHT));
        n = high;
    }
    return put_digits(end, static_cast<std::uint32_t>(n));
}

}  // namespace

char* write_double(char* p, double x) {
    if (std::signbit(x)) {
        *p++ = '-';
        x = -x;
    }
    if (x == 0) {
        std::memcpy(p, "0.0", 3);
        return p + 3;
    }
    // The shortest round-trip digits come from {fmt}'s Dragonbox, measured faster than
    // std::to_chars on design data (bench_float_text); its significand carries no trailing zeros.
    const auto decimal = fmt::detail::dragonbox::to_decimal(x);
    char buffer[24];
    char* const digits_end = buffer + sizeof buffer;
    const char* digits = put_significand(digits_end, decimal.significand);
    const int n = static_cast<int>(digits_end - digits);
    const int exponent = decimal.exponent + n - 1;  // of the first digit

    if (exponent < -4 || exponent >= 16) {
        *p++ = digits[0];
        if (n > 1) {
            *p++ = '.';
            std::memcpy(p, digits + 1, static_cast<std::size_t>(n - 1));
            p += n - 1;
        }
        *p++ = 'e';
        *p++ = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude >= 100) *p++ = static_cast<char>('0' + magnitude / 100);
        put_pair(p, static_cast<std::uint32_t>(magnitude % 100));
        return p + 2;
    }
    if (exponent < 0) {
        *p++ = '0';
        *p++ = '.';
        std::memset(p, '0', static_cast<std::size_t>(-exponent - 1));
        p += -exponent - 1;
        std::memcpy(p, digits, static_cast<std::size_t>(n));
        return p + n;
    }
    const int integral = exponent + 1;
    if (n <= integral) {
        std::memcpy(p, digits, static_cast<std::size_t>(n));
        std::memset(p + n, '0', static_cast<std::size_t>(integral - n));
        p += integral;
        std::memcpy(p, ".0", 2);
        return p + 2;
    }
    std::memcpy(p, digits, static_cast<std::size_t>(integral));
    p += integral;
    *p++ = '.';
    std::memcpy(p, digits + integral, static_cast<std::size_t>(n - integral));
    return p + (n - integral);
}

void append_double(std::string& out, double x) {
    if (std::isnan(x)) {
        out += "NaN";
        return;
    }
    if (std::isinf(x)) {
        out += x > 0 ? "Infinity" : "-Infinity";
        return;
    }
    char buf[MAX_DOUBLE_TEXT];
    out.append(buf, static_cast<std::size_t>(write_double(buf, x) - buf));
}

std::string double_text(double x) {
    std::string s;
    append_double(s, x);
    return s;
}

}  // namespace ombrel::json
