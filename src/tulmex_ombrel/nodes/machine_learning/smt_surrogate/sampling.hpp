#pragma once
// Seeded randomness for the surrogate node: the train/test split and the Latin-hypercube starts
// of the hyper-parameter search. Everything here is our own arithmetic on one small generator,
// so a seed gives the same designs and the same model on every platform and standard library
// (the distributions of <random> are implementation-defined).
#include <Eigen/Core>
#include <cstdint>
#include <vector>

#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::nodes::smt_surrogate {

// SplitMix64: tiny, fast, and fully specified by its seed.
class SplitMix64 {
  public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // Uniform in [0, 1), 53 random bits.
    double uniform();
    // Uniform in [0, n), without modulo bias. n must be positive.
    std::uint64_t below(std::uint64_t n);

  private:
    std::uint64_t state_;
};

// 0..n-1 in a seeded random order (Fisher-Yates).
std::vector<Eigen::Index> permutation(Eigen::Index n, SplitMix64& rng);

struct TrainTestSplit {
    std::vector<Eigen::Index> train;  // ascending row indices
    std::vector<Eigen::Index> test;   // ascending row indices
};

// The number of test rows for n rows: ceil(test_fraction * n), at most n - 1 so that at least
// one row is left to train on; 0 when test_fraction is 0. Throws ValueError "test_fraction must
// be at least 0 and below 1, got <x>" for a fraction outside [0, 1).
Eigen::Index test_count(Eigen::Index n, double test_fraction);

// A seeded split of rows 0..n-1: the same (n, test_fraction, seed) always gives the same rows.
TrainTestSplit split_train_test(Eigen::Index n, double test_fraction, std::int64_t seed);

// n points in the unit cube [0, 1)^d, one in each of the n strata of every dimension.
models::Matrix latin_hypercube(Eigen::Index n, Eigen::Index d, SplitMix64& rng);

}  // namespace ombrel::nodes::smt_surrogate
