// The float text of the JSON writers (json::write_double: Dragonbox digits, the service's
// layout) against std::to_chars over the same 100 000 x 21 design matrix, one thread each.
// Two baselines: std::to_chars with its own shortest layout (what any writer built on it costs
// at least) and in scientific form (the form the layout used to be derived from). The texts
// differ in length, so the figure is numbers per second. Rounds interleave the three writers,
// so that a load change on the machine meets all of them; medians of the rounds.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <vector>

#include "design_matrix.hpp"
#include "platform/json/float_text.hpp"

namespace {

using namespace ombrel;
constexpr int ROUNDS = 11;

// Millions of numbers per second of one pass over `m`.
template <class Write>
double million_per_s(const models::Matrix& m, std::vector<char>& out, Write write) {
    const auto start = std::chrono::steady_clock::now();
    char* p = out.data();
    const double* v = m.data();
    for (Eigen::Index k = 0; k < m.size(); ++k) {
        p = write(p, v[k]);
        *p++ = ',';
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return static_cast<double>(m.size()) / 1e6 / took.count();
}

}  // namespace

int main() {
    const models::Matrix m = bench::design_matrix();
    std::vector<char> out(static_cast<std::size_t>(m.size()) * (json::MAX_DOUBLE_TEXT + 1));
    std::vector<double> ours, plain, scientific;
    for (int i = 0; i < ROUNDS; ++i) {
        ours.push_back(
            million_per_s(m, out, [](char* p, double x) { return json::write_double(p, x); }));
        plain.push_back(million_per_s(
            m, out, [](char* p, double x) { return std::to_chars(p, p + 32, x).ptr; }));
        scientific.push_back(million_per_s(m, out, [](char* p, double x) {
            return std::to_chars(p, p + 32, x, std::chars_format::scientific).ptr;
        }));
    }
    const double a = bench::median(ours), b = bench::median(plain), c = bench::median(scientific);
    std::printf("float text of a %lld x %lld design matrix, one thread, median of %d rounds\n",
                static_cast<long long>(m.rows()), static_cast<long long>(m.cols()), ROUNDS);
    std::printf("json::write_double:          %7.1f M numbers/s\n", a);
    std::printf("std::to_chars shortest:      %7.1f M numbers/s (baseline)  ratio %.2f\n", b,
                a / b);
    std::printf("std::to_chars scientific:    %7.1f M numbers/s (baseline)  ratio %.2f\n", c,
                a / c);
    return 0;
}
