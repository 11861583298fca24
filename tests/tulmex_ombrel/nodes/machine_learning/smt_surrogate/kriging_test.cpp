/*
 * Tests Gaussian process regression from its likelihood up to complete fits. The likelihood is
 * checked against numeric derivatives and on a singular matrix; the predictor is checked against
 * its formula, at its designs, between them and far away. Further tests cover the search for
 * theta, its repeatability across threads, the raising of the nugget and the search on a subset.
 * Samples come from seeded generators, so each run sees the same data, and most limits on the
 * variance are relative to the fitted sigma2.
 */
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/kriging.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "platform/support/error.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/sampling.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/scaler.hpp"

namespace ombrel::nodes::smt_surrogate {
namespace {

// Each call starts its own generator, so equal arguments give the same matrix. Tests that need
// points other than the designs must pass another seed.
models::Matrix unit_sample(Eigen::Index n, Eigen::Index d, std::uint64_t seed) {
    SplitMix64 rng(seed);
    return latin_hypercube(n, d, rng);
}

TEST(KrigingLikelihood, GradientMatchesCentralDifferences) {
    const models::Matrix x = unit_sample(15, 3, 1);
    Eigen::VectorXd y(15);
    for (Eigen::Index i = 0; i < 15; ++i)
        y(i) = std::sin(4 * x(i, 0)) + x(i, 1) * x(i, 2) + 0.3 * x(i, 2);
    const KrigingLikelihood likelihood(x, y, 1e-8);
    const Eigen::Vector3d log_theta(0.1, -0.5, 1.0);
    Eigen::VectorXd grad(3);
    // Passing a pointer makes value() fill in the gradient as well; the calls in the loop below
    // leave it out and use just the returned value.
    likelihood.value(log_theta, &grad);
    for (Eigen::Index k = 0; k < 3; ++k) {
        // The step balances two errors: the truncation error of a central difference shrinks with
        // h^2, about 1e-10 here, while rounding grows like 2e-16 / h, about 2e-11.
        const double h = 1e-5;
        Eigen::VectorXd up = log_theta, down = log_theta;
        // The step is added to the vector passed in, so the gradient must be with respect to log
        // theta, not theta.
        up(k) += h;
        down(k) -= h;
        const double numeric = (likelihood.value(up) - likelihood.value(down)) / (2 * h);
        // The tolerance is relative for slopes above 1 and absolute below, so a slope near zero
        // does not demand an impossible match.
        EXPECT_NEAR(grad(k), numeric, 1e-5 * std::max(1.0, std::abs(numeric))) << "k=" << k;
    }
}

TEST(KrigingLikelihood, IsUndefinedWhereTheCorrelationMatrixIsSingular) {
    models::Matrix x(3, 1);
    x << 0.0, 0.0, 1.0;  // a repeated design without nugget
    const KrigingLikelihood likelihood(x, Eigen::Vector3d(1.0, 2.0, 3.0), 0.0);
    // Two equal designs give two equal rows in the matrix, and a nugget of 0 adds nothing to tell
    // them apart. value() reports this as infinity, which a minimising search can step over, while
    // fit() has no result to return and throws.
    EXPECT_EQ(likelihood.value(Eigen::VectorXd::Zero(1)), std::numeric_limits<double>::infinity());
    EXPECT_THROW(likelihood.fit(Eigen::VectorXd::Zero(1)), ValueError);
}

TEST(Kriging, InterpolatesWithNoVarianceAtTheDesignsAndSomeBetweenThem) {
    models::Matrix x(8, 1);
    models::Matrix y(8, 1);
    for (Eigen::Index i = 0; i < 8; ++i) {
        x(i, 0) = static_cast<double>(i);
        y(i, 0) = std::sin(x(i, 0)) * x(i, 0);
    }
    const auto model = KrigingRegressor::fit(x, y);
    const Prediction at_designs = model.predict(x, true);
    EXPECT_LT((at_designs.mean - y).cwiseAbs().maxCoeff(), 1e-4);
    // Measuring the variances against sigma2 keeps the limits independent of the scale of y.
    const double sigma2 = model.processes()[0].sigma2;
    const double at_designs_max = at_designs.variance->maxCoeff();
    EXPECT_LT(at_designs_max, 1e-7 * sigma2);  // the nugget's share only

    models::Matrix between(2, 1);
    // The designs are 0 to 7, so 2.5 lies midway between two of them and 20 far outside.
    between << 2.5, 20.0;
    const Prediction p = model.predict(between, true);
    EXPECT_GT((*p.variance)(0, 0), 10 * at_designs_max);
    // Far from the data: the whole process variance, plus that of the estimated mean.
    EXPECT_GE((*p.variance)(1, 0), sigma2);
    // Without the flag the optional stays empty, so callers must ask for the variance before
    // reading it.
    EXPECT_FALSE(model.predict(between, false).variance.has_value());
}

// The prediction, worked out with a plain solve against R, at designs, between them and far
// away: sigma^2 (1 - r' R^-1 r + (1 - 1' R^-1 r)^2 / 1' R^-1 1), and beta + r' R^-1 (y - beta).
TEST(Kriging, PredictionIsTheProcessFormulaAtDesignsBetweenAndFarAway) {
    const models::Matrix x = unit_sample(30, 2, 11);
    models::Matrix y(30, 1);
    for (Eigen::Index i = 0; i < 30; ++i) y(i, 0) = std::sin(4 * x(i, 0)) + x(i, 0) * x(i, 1);
    const auto model = KrigingRegressor::fit(x, y);
    const KrigingFit& f = model.processes()[0];
    models::Matrix points(9, 2);
    // Rows 0 to 3 are designs, rows 4 to 7 are new points from another seed, and row 8 lies well
    // outside the sampled box.
    points.topRows(4) = x.topRows(4);
    points.middleRows(4, 4) = unit_sample(4, 2, 12);
    points.row(8) << 3.0, -2.0;

    Eigen::MatrixXd r_matrix = correlation(x, x, f.theta);
    // Takes the nugget from the fit and not from the options, because fitting may have raised it.
    r_matrix.diagonal().array() += f.nugget;
    const Eigen::LLT<Eigen::MatrixXd> llt(r_matrix);
    // The correlations between points and designs get no nugget, even where a point is a design.
    // That is why the variance at a design is small but not exactly zero.
    const Eigen::MatrixXd r = correlation(points, x, f.theta);
    const Eigen::MatrixXd r_inv_r = llt.solve(r.transpose());  // n x points
    const Eigen::VectorXd r_inv_one = llt.solve(Eigen::VectorXd::Ones(x.rows()));
    const Prediction p = model.predict(points, true);
    for (Eigen::Index i = 0; i < points.rows(); ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        // This is 1 - 1' R^-1 r from the formula above. It is the share of the prediction left to
        // the estimated mean: near 0 at a design, and near 1 far away, where r vanishes.
        const double u = 1.0 - r_inv_r.col(i).sum();
        // At a design the terms nearly cancel, and rounding can push the result slightly below
        // zero, hence the lower limit.
        const double s2 = std::max(
            0.0, f.sigma2 * (1.0 - r.row(i).dot(r_inv_r.col(i)) + u * u / r_inv_one.sum()));
        EXPECT_NEAR((*p.variance)(i, 0), s2, 1e-9 * f.sigma2);
        const Eigen::VectorXd resid = y.col(0).array() - f.beta;
        EXPECT_NEAR(p.mean(i, 0), f.beta + r_inv_r.col(i).dot(resid), 1e-8);
    }
}

TEST(Kriging, LengthScalesFollowTheVariablesThatMatter) {
    // Only the first variable matters: the second should get a far smaller theta.
    const models::Matrix x = unit_sample(40, 2, 3);
    models::Matrix y(40, 1);
    for (Eigen::Index i = 0; i < 40; ++i) y(i, 0) = std::sin(5 * x(i, 0));
    const auto model = KrigingRegressor::fit(x, y);
    const Eigen::VectorXd& theta = model.processes()[0].theta;
    // A small theta means that the correlation hardly falls along that variable, so the variable
    // has little influence on the prediction.
    EXPECT_LT(theta(1), theta(0) / 100) << theta.transpose();
}

TEST(Kriging, EachTargetGetsItsOwnProcess) {
    const models::Matrix x = unit_sample(30, 2, 4);
    models::Matrix y(30, 2);
    for (Eigen::Index i = 0; i < 30; ++i) {
        y(i, 0) = std::sin(5 * x(i, 0));
        y(i, 1) = 7.0;  // constant: no search, the constant back, no variance
    }
    const auto model = KrigingRegressor::fit(x, y);
    // One process per column of y, in column order; the size is asserted before the second one is
    // read.
    ASSERT_EQ(model.processes().size(), 2u);
    EXPECT_NE(model.processes()[0].theta, model.processes()[1].theta);
    const Prediction p = model.predict(unit_sample(5, 2, 5), true);
    EXPECT_TRUE(p.mean.col(1).isApproxToConstant(7.0, 1e-12));
    // The limit is close to zero but not zero, which leaves room for rounding.
    EXPECT_LT(p.variance->col(1).maxCoeff(), 1e-20);
}

TEST(Kriging, TheSeedMakesTheSearchRepeatableWithOrWithoutAPool) {
    const models::Matrix x = unit_sample(25, 2, 6);
    models::Matrix y(25, 1);
    for (Eigen::Index i = 0; i < 25; ++i) y(i, 0) = x(i, 0) * x(i, 1) + std::cos(3 * x(i, 1));
    const auto a = KrigingRegressor::fit(x, y, KrigingOptions{.seed = 9});
    const auto b = KrigingRegressor::fit(x, y, KrigingOptions{.seed = 9});
    // Exact equality is intended: the same seed must lead to the same bits, not just to a similar
    // optimum.
    EXPECT_EQ(a.processes()[0].theta, b.processes()[0].theta);
    // The restarts on several threads finish in any order; the kept one is the same.
    async::ComputePool pool(3);
    // Several rounds give the threads more chances to finish in a different order.
    for (int round = 0; round < 3; ++round) {
        const auto c = KrigingRegressor::fit(x, y, KrigingOptions{.seed = 9, .pool = &pool});
        EXPECT_EQ(c.processes()[0].theta, a.processes()[0].theta);
        // Comparing alpha as well shows that the final fit agrees, not just the theta found by the
        // search.
        EXPECT_EQ(c.processes()[0].alpha, a.processes()[0].alpha);
    }
}

// At (pi, 2.275) the square vanishes, since b * pi^2 = 1.275 and c * pi = 5, and the rest is 10 -
// 10 * (1 - t) = 10t, about 0.398, the minimum of the function.
double branin(double x1, double x2) {
    const double pi = std::numbers::pi;
    const double b = 5.1 / (4 * pi * pi), c = 5 / pi, t = 1 / (8 * pi);
    return std::pow(x2 - b * x1 * x1 + c * x1 - 6, 2) + 10 * (1 - t) * std::cos(x1) + 10;
}

// Smooth functions are interpolated to near the nugget: Branin on 100 designs predicts 1 000
// fresh points with 1 - R^2 below 2.9e-8 (it was 4e-7 with a nugget of 1e-8).
TEST(Kriging, BraninIsReproducedToNearTheNugget) {
    // One generator draws the designs first and the fresh points after them, so changing the order
    // or number of draws changes both sets and the measured error.
    SplitMix64 rng(2024);
    // Maps the unit square to [-5, 10] x [0, 15]: (0.2, 0.2) becomes (-2, 3). The argument is
    // taken by value, so the caller's matrix is unchanged.
    const auto to_box = [](models::Matrix u) {
        u.col(0) = (u.col(0).array() * 15.0 - 5.0).matrix();
        u.col(1) = (u.col(1).array() * 15.0).matrix();
        return u;
    };
    const auto values = [](const models::Matrix& x) {
        models::Matrix y(x.rows(), 1);
        for (Eigen::Index i = 0; i < x.rows(); ++i) y(i, 0) = branin(x(i, 0), x(i, 1));
        return y;
    };
    const models::Matrix x = to_box(latin_hypercube(100, 2, rng));
    models::Matrix fresh(1000, 2);
    for (Eigen::Index i = 0; i < fresh.rows(); ++i)
        for (Eigen::Index k = 0; k < 2; ++k) fresh(i, k) = rng.uniform();
    fresh = to_box(fresh);
    const models::Matrix y = values(x), truth = values(fresh);
    // Both scalers are made from the designs alone. The fresh points must go through the same sx,
    // and the predictions back through sy, before they can be compared with the truth in original
    // units.
    const Scaler sx = Scaler::standardize(x), sy = Scaler::standardize(y);
    async::ComputePool pool(4);
    const auto model =
        KrigingRegressor::fit(sx.transform(x), sy.transform(y), KrigingOptions{.pool = &pool});
    const models::Matrix p = sy.inverse(model.predict(sx.transform(fresh), false).mean);
    // Squared error over the squared spread of the truth, which is 1 - R^2.
    const double unexplained =
        (p - truth).squaredNorm() / (truth.array() - truth.mean()).square().sum();
    EXPECT_LT(unexplained, 2.9e-8);
}

// Where a design repeats, the correlation matrix is singular at a nugget too small to show on
// its diagonal; the nugget is raised until it factorises, so training still succeeds.
TEST(Kriging, ARepeatedDesignRaisesTheNuggetUntilTheMatrixFactorises) {
    models::Matrix x(5, 1), y(5, 1);
    // The repeated design gets the same y both times, sin(0) = 0, so the data do not contradict
    // each other and the designs can still be reproduced closely.
    x << 0.0, 0.0, 0.25, 0.5, 1.0;
    for (Eigen::Index i = 0; i < 5; ++i) y(i, 0) = std::sin(3 * x(i, 0));
    // In double precision 1 + 1e-17 is exactly 1, so this nugget leaves the diagonal unchanged and
    // the first factorisation cannot succeed.
    const auto model = KrigingRegressor::fit(x, y, KrigingOptions{.nugget = 1e-17});
    const double nugget = model.processes()[0].nugget;
    EXPECT_GT(nugget, 1e-17);
    EXPECT_LE(nugget, KrigingOptions{}.max_nugget);
    EXPECT_LT((model.predict(x, false).mean - y).cwiseAbs().maxCoeff(), 1e-4);
    // Up to the largest nugget and no further: without a nugget at all it stays singular.
    EXPECT_THROW(KrigingRegressor::fit(x, y, KrigingOptions{.nugget = 0.0}), ValueError);
}

TEST(Kriging, LargeSetsSearchOnASubsetAndStillFitAllDesigns) {
    const models::Matrix x = unit_sample(60, 2, 7);
    models::Matrix y(60, 1);
    for (Eigen::Index i = 0; i < 60; ++i) y(i, 0) = std::sin(3 * x(i, 0)) + x(i, 1);
    // Theta is searched on 20 of the 60 designs, but the final process must use them all. The
    // check below covers all 60, so the 40 outside the subset have to be matched too.
    const auto model = KrigingRegressor::fit(x, y, KrigingOptions{.search_subset = 20});
    EXPECT_LT((model.predict(x, false).mean - y).cwiseAbs().maxCoeff(), 1e-3);
    // Another seed gives points that are not designs, so this measures prediction between them and
    // allows ten times the error.
    const models::Matrix fresh = unit_sample(100, 2, 8);
    models::Matrix truth(100, 1);
    for (Eigen::Index i = 0; i < 100; ++i) truth(i, 0) = std::sin(3 * fresh(i, 0)) + fresh(i, 1);
    EXPECT_LT((model.predict(fresh, false).mean - truth).cwiseAbs().maxCoeff(), 1e-2);
}

}  // namespace
}  // namespace ombrel::nodes::smt_surrogate
