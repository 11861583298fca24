#pragma once
// KRG: Gaussian-process regression (kriging) with a constant mean and an anisotropic
// squared-exponential correlation, one independent process per target. The length scales come
// from maximum likelihood (see kriging_likelihood.hpp): a seeded Latin hypercube of starting
// points in a box of log theta is screened by likelihood, the best few are refined with L-BFGS
// (the restarts, run at once on a compute pool when one is given), and the best result is kept:
// the lowest likelihood, the earlier start on a tie, so a seed gives the same model with or
// without a pool. The box is relative to each variable's spread, so the search behaves alike
// on raw and on normalised inputs.
//
// The nugget bounds the accuracy: an interpolating model cannot get closer to its designs than
// the nugget lets it, and on smooth functions the error of fresh predictions follows it (Branin
// on 100 designs: 1 - R^2 of 4e-7 at a nugget of 1e-8, 1e-9 at 1e-12). So the nugget starts
// small and is raised a hundredfold, up to `max_nugget`, only for a target whose correlation
// matrix cannot be factorised at the chosen length scales (repeated or nearly repeated designs).
//
// Above `search_subset` designs the search runs on a seeded subset of that size and is then
// refined on all designs from its optimum: each likelihood costs O(n^3), and the optimum of a
// few hundred designs lies close to that of all of them. Above `refine_all_limit` designs the
// subset's optimum is kept as it is, since one gradient on all of them costs about 3 n^3.
#include <Eigen/Core>
#include <cstdint>
#include <vector>

#include "platform/async/compute_pool.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/kriging_likelihood.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/regressor.hpp"

namespace ombrel::nodes::smt_surrogate {

struct KrigingOptions {
    double nugget = 1e-12;          // added to the unit diagonal of R, for conditioning
    double max_nugget = 1e-6;       // the largest it is raised to where R is not positive definite
    double log10_theta_min = -3.0;  // box of theta * spread^2, in decades
    double log10_theta_max = 2.0;
    int screening_starts = 12;  // Latin-hypercube points whose likelihood is compared
    int refined_starts = 6;     // the restarts: the best of them refined with L-BFGS
    int refine_iterations = 40;
    Eigen::Index search_subset = 250;
    int final_iterations = 12;  // refinement on all designs after a subset search
    Eigen::Index refine_all_limit = 1000;
    std::uint64_t seed = 0;
    // Where screening and restarts run besides the calling thread; none: one after another.
    async::ComputePool* pool = nullptr;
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
