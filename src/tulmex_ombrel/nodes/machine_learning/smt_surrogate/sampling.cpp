// The seeded train/test split and Latin-hypercube starts.
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/sampling.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/json/float_text.hpp"
#include "platform/support/error.hpp"

namespace ombrel::nodes::smt_surrogate {

// The state only ever moves by a fixed step; the mixing works on a copy and never feeds back.
// Unsigned wraparound is part of the arithmetic.
std::uint64_t SplitMix64::next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Dropping 11 bits leaves 53, which a double holds exactly, so the largest result is 1 - 2^-53 and
// never 1.
double SplitMix64::uniform() {
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

std::uint64_t SplitMix64::below(std::uint64_t n) {
    // Draws below 2^64 mod n would make the low residues more likely; they are drawn again.
    const std::uint64_t threshold = (0 - n) % n;
    // For n = 10 the threshold is 2^64 mod 10 = 6: draws 0 to 5 are repeated, and the values left
    // are a multiple of 10 in number.
    std::uint64_t r = next();
    while (r < threshold) r = next();
    return r % n;
}

std::vector<Eigen::Index> permutation(Eigen::Index n, SplitMix64& rng) {
    std::vector<Eigen::Index> order(static_cast<std::size_t>(std::max<Eigen::Index>(n, 0)));
    std::iota(order.begin(), order.end(), Eigen::Index{0});
    // j may equal i - 1, which leaves the element in place. Stopping at 1 means below() never gets
    // 0.
    for (std::size_t i = order.size(); i > 1; --i) {
        const auto j = static_cast<std::size_t>(rng.below(i));
        std::swap(order[i - 1], order[j]);
    }
    return order;
}

Eigen::Index test_count(Eigen::Index n, double test_fraction) {
    // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
    if (!(test_fraction >= 0.0 && test_fraction < 1.0))
        throw ValueError(fmt::format("test_fraction must be at least 0 and below 1, got {}",
                                     json::double_text(test_fraction)));
    if (n <= 1 || test_fraction == 0.0) return 0;
    // Rounding up gives any positive fraction at least one test row: 0.2 of 11 rows is 2.2, so 3.
    // The cap matters for 0.9 of 2 rows: 2 wanted, 1 returned.
    const auto wanted =
        static_cast<Eigen::Index>(std::ceil(test_fraction * static_cast<double>(n)));
    return std::min(wanted, n - 1);
}

TrainTestSplit split_train_test(Eigen::Index n, double test_fraction, std::int64_t seed) {
    const Eigen::Index n_test = test_count(n, test_fraction);
    // A negative seed wraps modulo 2^64, so distinct seeds stay distinct.
    SplitMix64 rng(static_cast<std::uint64_t>(seed));
    std::vector<Eigen::Index> order = permutation(n, rng);
    TrainTestSplit split;
    split.test.assign(order.begin(), order.begin() + n_test);
    split.train.assign(order.begin() + n_test, order.end());
    // Row order within each part follows the data set, which keeps results easy to trace.
    std::sort(split.test.begin(), split.test.end());
    std::sort(split.train.begin(), split.train.end());
    return split;
}

models::Matrix latin_hypercube(Eigen::Index n, Eigen::Index d, SplitMix64& rng) {
    models::Matrix points(n, d);
    for (Eigen::Index k = 0; k < d; ++k) {
        // A fresh permutation per column uses every stratum once in each dimension. With n = 4,
        // stratum 2 and a draw of 0.5 give 2.5 / 4 = 0.625. The order of draws decides the points
        // a seed gives.
        const std::vector<Eigen::Index> strata = permutation(n, rng);
        for (Eigen::Index i = 0; i < n; ++i)
            points(i, k) =
                (static_cast<double>(strata[static_cast<std::size_t>(i)]) + rng.uniform()) /
                static_cast<double>(n);
    }
    return points;
}

}  // namespace ombrel::nodes::smt_surrogate
