#pragma once
// KRG: Gaussian-process regression (kriging) with a constant mean and an anisotropic
// squared-exponential correlation, one independent process per target. The length scales come
// from maximum likelihood (see kriging_likelihood.hpp): a seeded Latin hypercube of starting
// points in a box of log theta is screened by likelihood, the best few are refined with
// L-BFGS, and the best result is kept. The box is relative to each variable's spread, so the
// search behaves alike on raw and on normalised inputs.
//
// Above `search_subset` designs the search runs on a seeded subset of that size and is then
// refined on all designs from its optimum: each likelihood costs O(n^3), and the optimum of a
// few hundred designs lies close to that of all of them. Above `refine_all_limit` designs the
// subset's optimum is kept as it is, since one gradient on all of them costs about 3 n^3.
#include <Eigen/Core>
#include <cstdint>
#include <vector>

#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/kriging_likelihood.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/regressor.hpp"

namespace ombrel::nodes::smt_surrogate {

struct KrigingOptions {
    double nugget = 1e-8;           // added to the unit diagonal of R, for conditioning
    double log10_theta_min = -3.0;  // box of theta * spread^2, in decades
    double log10_theta_max = 2.0;
    int screening_starts = 12;  // Latin-hypercube points whose likelihood is compared
    int refined_starts = 3;     // the best of them refined with L-BFGS
    int refine_iterations = 40;
    Eigen::Index search_subset = 250;
    int final_iterations = 12;  // refinement on all designs after a subset search
    Eigen::Index refine_all_limit = 1000;
    std::uint64_t seed = 0;
};

class KrigingRegressor : public Regressor {
  public:
    // Fits one process per column of `y`. A constant target needs no search: its process
    // keeps the centre of the box and a zero variance.
    static KrigingRegressor fit(const models::Matrix& x, const models::Matrix& y,
                                const KrigingOptions& options = {});

    // The mean, and with `with_variance` the prediction variance of each process (the
    // variance of the constant-mean estimate included).
    Prediction predict(const models::Matrix& x, bool with_variance) const override;
    void feed_state(support::Digest& digest) const override;

    const std::vector<KrigingFit>& processes() const { return fits_; }

  private:
    KrigingRegressor(Eigen::MatrixXd x, std::vector<KrigingFit> fits)
        : x_(std::move(x)), fits_(std::move(fits)) {}
    Eigen::MatrixXd x_;
    std::vector<KrigingFit> fits_;
};

}  // namespace ombrel::nodes::smt_surrogate
