#pragma once
// Trimming of the blanks around a piece of text, for the HTTP layer's header and parameter
// values.
#include <string_view>

namespace ombrel::support {

// `s` without the spaces, tabs, carriage returns and line feeds at either end.
constexpr std::string_view trim_blanks(std::string_view s) {
    constexpr auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace ombrel::support
