// Reading Accept-Encoding fields: tokens, q-values and whether gzip is admitted.
#include "platform/http/accept_encoding.hpp"

#include <strings.h>

#include <optional>

#include "platform/support/trim.hpp"

namespace ombrel::http {

namespace {

// The lengths are compared first, so strncasecmp reads exactly that many characters from either
// view; a view need not end in a null byte.
bool same_token(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// qvalue = "0" [ "." 0*3DIGIT ] / "1" [ "." 0*3("0") ], in thousandths; nothing when malformed.
std::optional<int> parse_qvalue(std::string_view q) {
    if (q.empty() || (q[0] != '0' && q[0] != '1')) return std::nullopt;
    const int whole = q[0] - '0';
    int thousandths = 0;
    if (q.size() > 1) {
        // Five characters is the longest form, a digit, the point and three decimals, so "0.1234"
        // is refused here. "1." passes, since the decimals may be missing altogether.
        if (q[1] != '.' || q.size() > 5) return std::nullopt;
        // Each decimal is worth a tenth of the one before: "0.25" adds 2 * 100 and 5 * 10 and
        // gives 250.
        int scale = 100;
        for (char c : q.substr(2)) {
            if (c < '0' || c > '9') return std::nullopt;
            thousandths += (c - '0') * scale;
            scale /= 10;
        }
    }
    // A weight cannot exceed 1, so "1.000" gives 1000 while "1.5" is malformed.
    if (whole == 1 && thousandths != 0) return std::nullopt;
    return whole * 1000 + thousandths;
}

// The weight of one list entry's parameters (";q=0.5"); 1000 without a q parameter.
std::optional<int> entry_weight(std::string_view params) {
    // At the top of each pass params begins with a semicolon, which is why the search starts at 1.
    // For ";a=1;q=0.5" the first pass finds semi = 4, looks at "a=1" and leaves ";q=0.5" for the
    // next.
    while (!params.empty()) {
        const auto semi = params.find(';', 1);
        const std::string_view param = support::trim_blanks(
            params.substr(1, semi == std::string_view::npos ? std::string_view::npos : semi - 1));
        if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=')
            return parse_qvalue(support::trim_blanks(param.substr(2)));
        if (semi == std::string_view::npos) break;
        params.remove_prefix(semi);
    }
    return 1000;
}

}  // namespace

bool accepts_gzip(const Headers& request_headers) {
    std::optional<int> gzip, any;
    bool listed = false;
    for (const auto& [name, value] : request_headers) {
        if (!same_token(name, "Accept-Encoding")) continue;
        listed = true;
        std::string_view rest = value;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string_view entry = support::trim_blanks(rest.substr(0, comma));
            // After the last comma the rest becomes empty, which ends the loop; an empty entry, as
            // in "gzip,,br", is skipped below.
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            if (entry.empty()) continue;
            const auto semi = entry.find(';');
            const std::string_view coding = support::trim_blanks(entry.substr(0, semi));
            const std::string_view params =
                semi == std::string_view::npos ? std::string_view{} : entry.substr(semi);
            std::optional<int>* slot = nullptr;
            if (same_token(coding, "gzip") || same_token(coding, "x-gzip"))
                slot = &gzip;
            else if (coding == "*")
                slot = &any;
            // A slot is filled once and later entries leave it alone; "gzip" and "x-gzip" share
            // one. A malformed weight is stored as 0 rather than left unset, so it still counts as
            // an entry and "*" cannot override it.
            if (slot && !*slot) *slot = entry_weight(params).value_or(0);
        }
    }
    if (!listed) return false;
    // An explicit entry decides alone: "gzip;q=0, *" is refused although "*" has weight 1000.
    if (gzip) return *gzip > 0;
    return any && *any > 0;
}

}  // namespace ombrel::http
