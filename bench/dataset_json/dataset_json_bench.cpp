// Writing a 100 000 x 21 data set as JSON text: the direct writer against the baseline of
// building the document with to_json() and writing it with the compact writer.
// Prints the median MB/s of each over several runs and their ratio.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/json/text.hpp"
#include "tulmex_ombrel/models/dataset.hpp"

using namespace ombrel::models;

namespace {

constexpr Eigen::Index kRows = 100'000;
constexpr Eigen::Index kCols = 21;
constexpr int kRuns = 7;

DataSet make_dataset() {
    auto reg = std::make_shared<ParameterRegistry>();
    std::vector<std::int64_t> ids{0};
    for (int i = 1; i < kCols; ++i) {
        bool variable = i <= 10;
        std::string name = "p";
        name += std::to_string(i);
        ids.push_back(reg->add_parameter(
            std::move(name), variable ? ParameterType::DESIGN_VARIABLE : ParameterType::EVALUATION,
            {.lower_bound = variable ? std::optional(0.0) : std::nullopt,
             .upper_bound = variable ? std::optional(10.0) : std::nullopt,
             .is_objective = i == 11}));
    }
    // Design data as a design tool gives it: arbitrary doubles of full precision, a few
    // values that print short, and some that take exponent form.
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> uniform(0.0, 10.0);
    Matrix data(kRows, kCols);
    for (Eigen::Index r = 0; r < kRows; ++r) {
        data(r, 0) = static_cast<double>(r + 1);
        for (Eigen::Index c = 1; c < kCols; ++c) {
            double v = uniform(rng);
            if (c == 5) v = std::round(v * 4) / 4;  // quarter steps
            if (c == 15) v *= 1e-6;                 // 1e-05 style
            data(r, c) = v;
        }
    }
    return DataSet("bench", std::move(data), ids, reg, "benchmark pool");
}

// Each run writes a fresh string, as a response body would be.
template <class F>
double median_mb_per_s(F&& write) {
    std::vector<double> rates;
    for (int i = 0; i < kRuns; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        std::string out = write();
        auto t1 = std::chrono::steady_clock::now();
        rates.push_back(static_cast<double>(out.size()) / 1e6 /
                        std::chrono::duration<double>(t1 - t0).count());
    }
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
}

}  // namespace

int main() {
    DataSet ds = make_dataset();
    std::string check;
    ds.append_json_text(check);
    bool same = check == ombrel::json::write(ds.to_json(), ombrel::json::Style::compact);
    double direct = median_mb_per_s([&] {
        std::string out;
        ds.append_json_text(out);
        return out;
    });
    double dom = median_mb_per_s(
        [&] { return ombrel::json::write(ds.to_json(), ombrel::json::Style::compact); });
    std::printf("data set %lld x %lld, %zu bytes of JSON (same text: %s), median of %d runs\n",
                static_cast<long long>(kRows), static_cast<long long>(kCols), check.size(),
                same ? "yes" : "NO", kRuns);
    std::printf("append_json_text:           %8.1f MB/s\n", direct);
    std::printf("to_json + compact writer:   %8.1f MB/s (baseline)\n", dom);
    std::printf("ratio direct / baseline:    %8.2f\n", direct / dom);
    return same ? 0 : 1;
}
