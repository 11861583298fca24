#include "platform/json/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace ombrel::json {

void append_double(std::string& out, double x) {
    if (std::isnan(x)) {
        out += "NaN";
        return;
    }
    if (std::isinf(x)) {
        out += x > 0 ? "Infinity" : "-Infinity";
        return;
    }
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]XX
    char sci[40];
    auto res = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
    const char* end = res.ptr;
    const char* p = sci;
    bool negative = *p == '-';
    if (negative) ++p;
    char digits[24];
    int n_digits = 0;
    const char* e_pos = static_cast<const char*>(std::memchr(p, 'e', static_cast<size_t>(end - p)));
    for (const char* q = p; q < e_pos; ++q) {
        if (*q != '.') digits[n_digits++] = *q;
    }
    int exponent = 0;
    std::from_chars(e_pos + 1 + (e_pos[1] == '+' ? 1 : 0), end, exponent);

    char buf[64];
    char* w = buf;
    if (negative) *w++ = '-';
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            *w++ = '0';
            *w++ = '.';
            for (int i = 0; i < -exponent - 1; ++i) *w++ = '0';
            std::memcpy(w, digits, static_cast<size_t>(n_digits));
            w += n_digits;
        } else {
            int int_digits = exponent + 1;
            for (int i = 0; i < int_digits; ++i) *w++ = i < n_digits ? digits[i] : '0';
            *w++ = '.';
            if (n_digits > int_digits) {
                std::memcpy(w, digits + int_digits, static_cast<size_t>(n_digits - int_digits));
                w += n_digits - int_digits;
            } else {
                *w++ = '0';
            }
        }
    } else {
        *w++ = digits[0];
        if (n_digits > 1) {
            *w++ = '.';
            std::memcpy(w, digits + 1, static_cast<size_t>(n_digits - 1));
            w += n_digits - 1;
        }
        *w++ = 'e';
        *w++ = exponent < 0 ? '-' : '+';
        int mag = exponent < 0 ? -exponent : exponent;
        if (mag < 10) *w++ = '0';
        w = std::to_chars(w, buf + sizeof buf, mag).ptr;
    }
    out.append(buf, static_cast<size_t>(w - buf));
}

std::string double_text(double x) {
    std::string s;
    append_double(s, x);
    return s;
}

}  // namespace ombrel::json
