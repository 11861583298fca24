// A design pool of 100 000 designs x (20 variables + 10 evaluations + 5 constraints), from
// the wire's JSON text to a DataSet. Prints the median time of each stage beside the bare
// Boost.JSON parse of the same text, measured in the same run, and the ratio to it.
//
//   bench_tulmex_bridge [designs] [runs]
#include <fmt/format.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/json/text.hpp"
#include "tulmex_ombrel/integrations/tulmex_bridge.hpp"

#include "median.hpp"

namespace {

using namespace ombrel::integrations;
using Clock = std::chrono::steady_clock;

// Builds the benchmark's input by filling a DesignsOfRun and writing it with its own to_json, the
// counterpart of the from_json timed in main. The fixed seed makes every call with the same count
// give the same text. All values come from one generator, so reordering the loops or changing a
// count changes the numbers that follow.
std::string pool_text(std::size_t designs) {
    constexpr int kVariables = 20, kEvaluations = 10, kConstraints = 5;
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> value(-100.0, 100.0);
    DesignsOfRun pool;
    for (int i = 0; i < kVariables; ++i)
        pool.design_variables.push_back({true, 1000 + i, 0, fmt::format("x{}", i), 10.5});
    for (int i = 0; i < kEvaluations; ++i)
        pool.evaluations.push_back({2000 + i, fmt::format("f{}", i), i < 2});
    for (int i = 0; i < kConstraints; ++i)
        pool.constraints.push_back({"<=", true, 3000 + i, fmt::format("g{}", i)});
    pool.designs.reserve(designs);
    for (std::size_t d = 0; d < designs; ++d) {
        Design design;
        // Ids and names count from 1: the design at d = 0 gets dbid 1 and the name Design_1.
        design.dbid = static_cast<std::int64_t>(d + 1);
        for (int i = 0; i < kVariables; ++i) design.design_variables.emplace_back(value(rng));
        for (int i = 0; i < kEvaluations; ++i) design.evaluations.emplace_back(value(rng));
        for (int i = 0; i < kConstraints; ++i)
            design.constraints.push_back({1.0, value(rng), "satisfied"});
        design.name = fmt::format("Design_{}", d + 1);
        design.runid = 7;
        design.state = "completed";
        pool.designs.push_back(std::move(design));
    }
    return ombrel::json::write(pool.to_json());
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using ombrel::bench::median;

}  // namespace

int main(int argc, char** argv) {
    const std::size_t designs = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    // Built once, before any clock starts, so every round and both parses read identical bytes.
    const std::string text = pool_text(designs);

    std::vector<double> baseline, json_parse, record_read, conversion;
    // Takes a figure from the bare parse and from the data set and is printed at the end, so that
    // their results count as used.
    std::size_t checksum = 0;
    for (int r = 0; r < runs; ++r) {
        auto t0 = Clock::now();
        {
            // The inner scope frees this tree before the next stage begins; its time is recorded
            // first, so the baseline excludes the destruction.
            boost::json::value bare = boost::json::parse(text);
            baseline.push_back(seconds_since(t0));
            checksum += bare.as_object().size();
        }

        t0 = Clock::now();
        boost::json::value dom = boost::json::parse(text);
        json_parse.push_back(seconds_since(t0));
        // Restarting the clock keeps the bookkeeping between stages out of the figures.
        t0 = Clock::now();
        DesignsOfRun pool = DesignsOfRun::from_json(dom);
        record_read.push_back(seconds_since(t0));

        t0 = Clock::now();
        ombrel::models::DataSet ds = tulmex_to_dataset(pool, "bench");
        conversion.push_back(seconds_since(t0));
        checksum += static_cast<std::size_t>(ds.data().rows() * ds.data().cols());
    }

    const double base = median(baseline);
    // A sum of two medians, which can differ from the median of the per-round sums: JSON times 1,
    // 2, 9 with record times 5, 1, 1 give 2 + 1 = 3, while the sums 6, 3, 10 have median 6.
    const double parse = median(json_parse) + median(record_read);
    const double convert = median(conversion);
    // The 35 is 20 + 10 + 5 from pool_text and must follow its constants; MB here means 1e6 bytes.
    std::printf("pool: %zu designs x 35 values, %.1f MB of JSON text, median of %d runs\n", designs,
                static_cast<double>(text.size()) / 1e6, runs);
    std::printf("baseline  Boost.JSON parse alone      %8.3f s\n", base);
    std::printf("parse     text -> DesignsOfRun        %8.3f s  (JSON %.3f s + records %.3f s)\n",
                parse, median(json_parse), median(record_read));
    std::printf("convert   DesignsOfRun -> DataSet     %8.3f s\n", convert);
    std::printf("total                                 %8.3f s  (target < 1 s)\n", parse + convert);
    // The total contains a parse of the same text, so a ratio near 1 means records and conversion
    // add little.
    std::printf("ratio total / baseline                %8.2f\n", (parse + convert) / base);
    std::printf("(checksum %zu)\n", checksum);
    return 0;
}
