/*
 * Checks the split of row numbers into training and test sets, the Latin hypercube sampler and the
 * bounded draws of the random generator. The split takes its seed directly, while the sampler
 * draws from a generator that the caller owns, so its points also depend on what was drawn before.
 * Seeds are fixed throughout, which makes the range and coverage checks repeatable.
 */
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/sampling.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "platform/support/error.hpp"

namespace ombrel::nodes::smt_surrogate {
namespace {

using ::testing::HasSubstr;

TEST(TrainTestSplit, SizesFollowTheFractionAndLeaveADesignToTrainOn) {
    struct Case {
        Eigen::Index n;
        double fraction;
        Eigen::Index n_test;
    };
    // The test size is n * fraction rounded up, but at most n - 1: 7 * 0.5 = 3.5 gives 4 and 5 *
    // 0.01 gives 1, while 3 * 0.9 = 2.7 would give 3 and is held to 2. A single design therefore
    // stays in training.
    const Case cases[] = {{10, 0.2, 2}, {10, 0.0, 0}, {7, 0.5, 4},     {3, 0.9, 2},
                          {1, 0.5, 0},  {0, 0.5, 0},  {100, 0.25, 25}, {5, 0.01, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n << " fraction=" << c.fraction);
        const TrainTestSplit split = split_train_test(c.n, c.fraction, 3);
        EXPECT_EQ(static_cast<Eigen::Index>(split.test.size()), c.n_test);
        EXPECT_TRUE(std::is_sorted(split.train.begin(), split.train.end()));
        EXPECT_TRUE(std::is_sorted(split.test.begin(), split.test.end()));
        std::set<Eigen::Index> all(split.train.begin(), split.train.end());
        all.insert(split.test.begin(), split.test.end());
        EXPECT_EQ(static_cast<Eigen::Index>(all.size()), c.n);  // disjoint and complete
        // With n = 0 the set is empty and rbegin must not be dereferenced.
        if (!all.empty()) {
            EXPECT_EQ(*all.rbegin(), c.n - 1);
        }
    }
}

TEST(TrainTestSplit, TheSeedAloneDecidesTheRows) {
    const TrainTestSplit a = split_train_test(50, 0.3, -7);
    EXPECT_EQ(split_train_test(50, 0.3, -7).test, a.test);
    EXPECT_NE(split_train_test(50, 0.3, 8).test, a.test);
}

TEST(TrainTestSplit, RefusesAFractionOutsideZeroToOne) {
    // NaN compares false with everything, so a check that only looked for f < 0 or f >= 1 would
    // let it through.
    for (double f : {1.0, -0.1, 1.5, std::numeric_limits<double>::quiet_NaN()}) {
        try {
            split_train_test(10, f, 0);
            ADD_FAILURE() << "accepted " << f;
        } catch (const ValueError& e) {
            EXPECT_THAT(e.what(), HasSubstr("test_fraction must be at least 0 and below 1"));
        }
    }
}

TEST(LatinHypercube, PutsOnePointInEveryStratumOfEveryDimension) {
    SplitMix64 rng(11);
    const models::Matrix p = latin_hypercube(16, 3, rng);
    for (Eigen::Index k = 0; k < p.cols(); ++k) {
        std::set<int> strata;
        for (Eigen::Index i = 0; i < p.rows(); ++i) {
            ASSERT_GE(p(i, k), 0.0);
            ASSERT_LT(p(i, k), 1.0);
            // Maps a coordinate to its stratum: 0.30 * 16 = 4.8 falls in stratum 4. Sixteen points
            // fill a set of sixteen only if no two share a stratum.
            strata.insert(static_cast<int>(std::floor(p(i, k) * 16)));
        }
        EXPECT_EQ(strata.size(), 16u) << "dimension " << k;
    }
}

TEST(SplitMix64, BelowStaysInRangeAndReachesEveryValue) {
    SplitMix64 rng(5);
    std::set<std::uint64_t> seen;
    // Each of the 7 values is expected about 286 times in 2000 draws, so a missing one points to a
    // value that cannot be reached.
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t v = rng.below(7);
        ASSERT_LT(v, 7u);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 7u);
}

}  // namespace
}  // namespace ombrel::nodes::smt_surrogate
