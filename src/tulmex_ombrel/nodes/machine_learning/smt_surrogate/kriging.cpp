// The kriging regressor: fitting its length scales and predicting with variance.
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/kriging.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/lbfgs.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/sampling.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/triangular_solve.hpp"

namespace ombrel::nodes::smt_surrogate {

namespace {

// log theta = lo + (hi - lo) * sigmoid(u): the optimiser works on an unbounded u and can never
// leave the box, where the likelihood turns flat or the matrix singular.
struct Box {
    // Bounds of the natural logarithm of theta, one entry per input column. Each hi must exceed
    // its lo, since to_u and the gradient in refine divide by the difference.
    Eigen::VectorXd lo, hi;

    // At u = 0 the result is the midpoint of the box. For a very negative u the exponential
    // overflows to infinity and the quotient becomes 0, which gives lo and not NaN.
    Eigen::VectorXd to_log_theta(const Eigen::VectorXd& u) const {
        return lo.array() + (hi - lo).array() / (1.0 + (-u.array()).exp());
    }
    // The inverse of to_log_theta. A point on a bound would map to an infinite u, so the fraction
    // is clamped first. With 1e-9 the result stays within about -20.7 and 20.7.
    Eigen::VectorXd to_u(const Eigen::VectorXd& log_theta) const {
        const Eigen::ArrayXd t =
            ((log_theta - lo).array() / (hi - lo).array()).cwiseMax(1e-9).cwiseMin(1.0 - 1e-9);
        return (t / (1.0 - t)).log().matrix();
    }
    Eigen::VectorXd centre() const { return 0.5 * (lo + hi); }
};

// The options bound theta for inputs of unit spread. Subtracting 2 ln(spread) divides the bounds
// by the squared spread, so the same options serve inputs in whatever units. With log10 limits of
// -2 and 2 and a spread of 10, theta runs from 1e-4 to 1.
Box make_box(const Eigen::MatrixXd& x, const KrigingOptions& options) {
    const Eigen::Index d = x.cols();
    Box box{Eigen::VectorXd(d), Eigen::VectorXd(d)};
    for (Eigen::Index k = 0; k < d; ++k) {
        const double mean = x.col(k).mean();
        const double spread = std::sqrt((x.col(k).array() - mean).square().mean());
        // A constant column has no spread, and its logarithm would be minus infinity. Using 0
        // leaves the bounds unshifted.
        const double log_spread2 = spread > 0.0 ? 2.0 * std::log(spread) : 0.0;
        box.lo(k) = options.log10_theta_min * std::log(10.0) - log_spread2;
        box.hi(k) = options.log10_theta_max * std::log(10.0) - log_spread2;
    }
    return box;
}

// Runs the optimiser from start in the unbounded variable and converts the end point back to log
// theta. The objective value reached there goes out through value.
Eigen::VectorXd refine(const KrigingLikelihood& likelihood, const Box& box,
                       const Eigen::VectorXd& start, int iterations, double& value) {
    const Objective objective = [&](const Eigen::VectorXd& u, Eigen::VectorXd* grad_u) {
        const Eigen::VectorXd log_theta = box.to_log_theta(u);
        // When no gradient is asked for, only the value is computed.
        if (!grad_u) return likelihood.value(log_theta);
        Eigen::VectorXd grad(log_theta.size());
        const double f = likelihood.value(log_theta, &grad);
        // The chain rule through the sigmoid: s is the position within the box, and the derivative
        // of log theta by u is (hi - lo) * s * (1 - s). For a width of 4 and s = 0.5 the factor is
        // 1. It shrinks towards 0 near either bound.
        const Eigen::ArrayXd s = (log_theta - box.lo).array() / (box.hi - box.lo).array();
        *grad_u = (grad.array() * (box.hi - box.lo).array() * s * (1.0 - s)).matrix();
        return f;
    };
    const LbfgsResult r =
        minimize_lbfgs(objective, box.to_u(start), LbfgsOptions{.max_iterations = iterations});
    value = r.value;
    return box.to_log_theta(r.x);
}

// Calls body(i) for i below count, on the pool when there is one.
void for_each_index(async::ComputePool* pool, std::size_t count,
                    const std::function<void(std::size_t)>& body) {
    // With a pool the calls may overlap, so a body may write only to the slot of its own index, as
    // search does with starts[i] and ends[i].
    if (pool)
        async::parallel_for(*pool, count, body);
    else
        for (std::size_t i = 0; i < count; ++i) body(i);
}

// The maximum-likelihood log theta of one target at the given nugget.
Eigen::VectorXd search(const Eigen::MatrixXd& x, const Eigen::VectorXd& y, const Box& box,
                       const KrigingOptions& options, double nugget, SplitMix64& rng) {
    const Eigen::Index n = x.rows(), d = x.cols();
    Eigen::MatrixXd xs = x;
    Eigen::VectorXd ys = y;
    // The cost of factorising the correlation matrix grows with the cube of the row count, so a
    // large data set is searched on a random subset.
    const bool subset = n > options.search_subset;
    if (subset) {
        // The leading entries of a permutation pick rows without repeats, and the same index is
        // used for x and y to keep the pairs together. The generator is used only outside the
        // parallel loops, so the draws do not depend on thread timing.
        const std::vector<Eigen::Index> order = permutation(n, rng);
        xs.resize(options.search_subset, d);
        ys.resize(options.search_subset);
        for (Eigen::Index i = 0; i < options.search_subset; ++i) {
            xs.row(i) = x.row(order[static_cast<std::size_t>(i)]);
            ys(i) = y(order[static_cast<std::size_t>(i)]);
        }
    }
    const KrigingLikelihood likelihood(xs, ys, nugget);

    // Screening: the likelihood alone at every start, then refinement of the best ones.
    const models::Matrix unit = latin_hypercube(options.screening_starts, d, rng);
    std::vector<std::pair<double, Eigen::VectorXd>> starts(static_cast<std::size_t>(unit.rows()));
    for_each_index(options.pool, starts.size(), [&](std::size_t i) {
        const auto row = static_cast<Eigen::Index>(i);
        // Maps the unit sample linearly into the box, which spreads the starts evenly in log theta
        // and not in theta.
        Eigen::VectorXd log_theta =
            box.lo.array() + (box.hi - box.lo).array() * unit.row(row).transpose().array();
        // Braced initialisers are evaluated left to right, so the likelihood reads log_theta
        // before it is moved from.
        starts[i] = {likelihood.value(log_theta), std::move(log_theta)};
    });
    // Smaller values are better. The stable sort keeps ties in sample order, so the choice of
    // starts is repeatable.
    std::stable_sort(starts.begin(), starts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // After sorting, infinite values stand at the end, and the loop below drops them: values 1.2,
    // 3.4 and infinity with three refinements asked for leave two. When none is finite, nothing is
    // refined.
    std::size_t refined =
        std::min<std::size_t>(starts.size(), static_cast<std::size_t>(options.refined_starts));
    while (refined > 0 && !std::isfinite(starts[refined - 1].first)) --refined;

    std::vector<std::pair<double, Eigen::VectorXd>> ends(refined);
    for_each_index(options.pool, refined, [&](std::size_t i) {
        double value = 0.0;
        Eigen::VectorXd log_theta =
            refine(likelihood, box, starts[i].second, options.refine_iterations, value);
        ends[i] = {value, std::move(log_theta)};
    });
    // Starting from infinity means that an infinite or NaN end never wins the comparison. If no
    // end wins, the centre of the box is returned.
    double best_value = std::numeric_limits<double>::infinity();
    Eigen::VectorXd best = box.centre();
    for (auto& [value, log_theta] : ends)
        if (value < best_value) {
            best_value = value;
            best = std::move(log_theta);
        }
    // The winner on the subset is polished on all rows, but only up to refine_all_limit rows.
    // Above that the subset's answer stands.
    if (subset && n <= options.refine_all_limit && std::isfinite(best_value)) {
        const KrigingLikelihood full(x, y, nugget);
        double value = 0.0;
        Eigen::VectorXd log_theta = refine(full, box, best, options.final_iterations, value);
        // A failed polish on the full data keeps the subset's result.
        if (std::isfinite(value)) best = std::move(log_theta);
    }
    return best;
}

// The tolerance is relative for large values and absolute below 1: a target around 1000 counts as
// constant when its range is at most 1e-11. The empty case returns first because maxCoeff needs at
// least one element.
bool is_constant(const Eigen::VectorXd& y) {
    if (y.size() == 0) return true;
    const double range = y.maxCoeff() - y.minCoeff();
    return range <= 1e-14 * std::max(1.0, y.cwiseAbs().maxCoeff());
}

}  // namespace

// The box depends on x alone and is shared, while each target gets its own length scales and
// nugget. The generator runs on from one target to the next, so the order of the columns affects
// the draws.
KrigingRegressor KrigingRegressor::fit(const models::Matrix& x_in, const models::Matrix& y,
                                       const KrigingOptions& options) {
    const Eigen::MatrixXd x = x_in;
    const Box box = make_box(x, options);
    SplitMix64 rng(options.seed);
    std::vector<KrigingFit> fits;
    for (Eigen::Index t = 0; t < y.cols(); ++t) {
        const Eigen::VectorXd yt = y.col(t);
        // Each target starts again at the configured nugget, which grows a hundredfold while the
        // matrix cannot be factorised. From 1e-10 with a maximum of 1e-6 the tries are 1e-10, 1e-8
        // and 1e-6. A nugget of 0 would never grow, so it gets a single try.
        for (double nugget = options.nugget;; nugget *= 100.0) {
            // The search is repeated for each nugget because the likelihood changes with it. A
            // constant target says nothing about length scales and takes the centre.
            const Eigen::VectorXd log_theta =
                is_constant(yt) ? box.centre() : search(x, yt, box, options, nugget, rng);
            const KrigingLikelihood likelihood(x, yt, nugget);
            // At the largest nugget (or none asked for), fit() reports a matrix that still
            // cannot be factorised. The margin keeps rounding in the steps from skipping
            // max_nugget itself.
            const bool last = nugget <= 0.0 || nugget * 100.0 > options.max_nugget * (1.0 + 1e-9);
            // This test uses all rows: the search may have seen only a subset, whose matrix can be
            // factorised where the full one cannot.
            if (last || std::isfinite(likelihood.value(log_theta))) {
                fits.push_back(likelihood.fit(log_theta));
                break;
            }
        }
    }
    return KrigingRegressor(x, std::move(fits));
}

Prediction KrigingRegressor::predict(const models::Matrix& x_in, bool with_variance) const {
    const Eigen::Index m = x_in.rows();
    const auto targets = static_cast<Eigen::Index>(fits_.size());
    Prediction out{.mean = models::Matrix(m, targets), .variance = std::nullopt};
    if (with_variance) out.variance = models::Matrix(m, targets);
    // Blocks bound the size of the cross-correlation matrix and keep it in cache.
    constexpr Eigen::Index kBlock = 2048;
    for (Eigen::Index start = 0; start < m; start += kBlock) {
        // The last block takes what is left: 5000 rows are handled as 2048, 2048 and 904.
        const Eigen::Index rows = std::min(kBlock, m - start);
        const Eigen::MatrixXd xb = x_in.middleRows(start, rows);
        for (Eigen::Index t = 0; t < targets; ++t) {
            const KrigingFit& f = fits_[static_cast<std::size_t>(t)];
            Eigen::MatrixXd r = correlation(xb, x_, f.theta);
            // The mean has to be taken before the solve below, which overwrites r.
            out.mean.col(t).segment(start, rows) = (r * f.alpha).array() + f.beta;
            if (!with_variance) continue;
            // Row i of r becomes (L^-1 r_i)': one triangular solve from the right, in place.
            solve_rows_with_factor(f.chol, r);
            // Sums the squares along each row of the solved r, column by column to follow the
            // storage order.
            Eigen::ArrayXd r_inv_r = Eigen::ArrayXd::Zero(rows);
            for (Eigen::Index j = 0; j < r.cols(); ++j) r_inv_r += r.col(j).array().square();
            const Eigen::ArrayXd u = 1.0 - (r * f.l_inv_one).array();
            // The variance of kriging with an estimated constant mean, where the last term
            // accounts for the uncertainty of that mean. Far from all training points r is 0 and u
            // is 1, which gives sigma2 * (1 + 1 / one_r_one).
            const Eigen::ArrayXd s2 = f.sigma2 * (1.0 - r_inv_r + u.square() / f.one_r_one);
            // Close to a training point the terms nearly cancel, and rounding can leave a tiny
            // negative number, so the variance is cut off at 0.
            out.variance->col(t).segment(start, rows) = s2.cwiseMax(0.0).matrix();
        }
    }
    return out;
}

// The digest depends on the order of these calls and on the order of the targets, so reordering
// them changes it for an unchanged model.
void KrigingRegressor::feed_state(support::Digest& digest) const {
    feed_matrix(digest, x_);
    for (const KrigingFit& f : fits_) {
        feed_matrix(digest, f.theta);
        // Three doubles in an array have no padding between them, so the bytes hashed are exactly
        // those of the values.
        const double scalars[] = {f.nugget, f.beta, f.sigma2};
        digest.update(scalars, sizeof scalars);
        feed_matrix(digest, f.alpha);
    }
}

}  // namespace ombrel::nodes::smt_surrogate
