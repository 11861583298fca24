// The least-squares polynomials, the radial basis interpolation and the optimiser.
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/polynomial.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "platform/support/error.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/lbfgs.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/rbf.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/sampling.hpp"

namespace ombrel::nodes::smt_surrogate {
namespace {

using Fn = std::function<double(double, double)>;

// Draws n points of two variables, each coordinate in [0, 1), one point per row. Equal arguments
// give equal rows, so the tests use one seed for training data and another for fresh points.
models::Matrix sample(Eigen::Index n, std::uint64_t seed) {
    SplitMix64 rng(seed);
    return latin_hypercube(n, 2, rng);
}

// Evaluates f row by row into one column, the shape that fit takes as targets here and that
// predict returns as its mean, so the two can be compared directly.
models::Matrix values(const models::Matrix& x, const Fn& f) {
    models::Matrix y(x.rows(), 1);
    for (Eigen::Index i = 0; i < x.rows(); ++i) y(i, 0) = f(x(i, 0), x(i, 1));
    return y;
}

TEST(Polynomial, ReproducesAPolynomialOfItsOwnDegreeExactly) {
    struct Case {
        int degree;
        Fn f;
    };
    // Over two variables degree 1 has 3 terms and degree 2 has 6 (1, a, b, a², ab, b²). The 20
    // designs outnumber both, and each function lies in the span of its terms, so the
    // least-squares residual is zero up to rounding.
    const Case cases[] = {
        {1, [](double a, double b) { return 1 + 2 * a - 3 * b; }},
        {2, [](double a, double b) { return 1 + 2 * a - b + 0.5 * a * a - a * b + 2 * b * b; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degree);
        const models::Matrix x = sample(20, 1);
        const auto model = PolynomialRegressor::fit(x, values(x, c.f), c.degree);
        EXPECT_EQ(model.coefficients().rows(), PolynomialRegressor::term_count(2, c.degree));
        // Scaling by 3 spreads the points over [0, 3). Only a fit that recovered the true
        // polynomial still agrees to 1e-10 out there.
        const models::Matrix fresh = sample(7, 2) * 3.0;  // outside the data too
        const models::Matrix p = model.predict(fresh, false).mean;
        EXPECT_TRUE(p.isApprox(values(fresh, c.f), 1e-10));
    }
}

TEST(Polynomial, RefusesFewerDesignsThanTerms) {
    const models::Matrix x2 = sample(2, 3), x5 = sample(5, 3);
    const Fn f = [](double a, double) { return a; };
    // The inner catch compares the message and rethrows, so that EXPECT_THROW can still check the
    // type; without the rethrow it would see no exception and fail. A linear model of 2 variables
    // has 1 + 2 = 3 terms, one more than the designs given.
    EXPECT_THROW(
        {
            try {
                PolynomialRegressor::fit(x2, values(x2, f), 1);
            } catch (const ValueError& e) {
                EXPECT_STREQ(e.what(),
                             "LS needs at least 3 training designs for 2 variables, got 2");
                throw;
            }
        },
        ValueError);
    // The quadratic model has 1 + 2 + 3 = 6 terms, so five designs are one short.
    EXPECT_THROW(
        {
            try {
                PolynomialRegressor::fit(x5, values(x5, f), 2);
            } catch (const ValueError& e) {
                EXPECT_STREQ(e.what(),
                             "QP needs at least 6 training designs for 2 variables, got 5");
                throw;
            }
        },
        ValueError);
}

TEST(Polynomial, AConstantVariableLeavesTheFitDefined) {
    models::Matrix x = sample(10, 4);
    // With x2 fixed, the six quadratic terms collapse to three independent columns (1, x1, x1²).
    // The system is rank deficient, and a solver that relied on full rank could return infinite or
    // NaN coefficients.
    x.col(1).setConstant(0.5);
    const Fn f = [](double a, double) { return 3 * a - 1; };
    const auto model = PolynomialRegressor::fit(x, values(x, f), 2);
    ASSERT_TRUE(model.coefficients().allFinite());
    models::Matrix fresh = sample(4, 5);
    // Many coefficient sets fit the data equally well, and they agree only where x2 is 0.5, so the
    // fresh points have to stay on that line.
    fresh.col(1).setConstant(0.5);
    EXPECT_TRUE(model.predict(fresh, false).mean.isApprox(values(fresh, f), 1e-8));
}

TEST(Rbf, InterpolatesItsCentresAndGeneralisesASmoothFunction) {
    const Fn f = [](double a, double b) { return std::sin(3 * a) + b * b; };
    const models::Matrix x = sample(60, 6);
    const models::Matrix y = values(x, f);
    const auto model = RbfRegressor::fit(x, y);
    EXPECT_LT((model.predict(x, false).mean - y).cwiseAbs().maxCoeff(), 1e-3);
    const models::Matrix fresh = sample(200, 7);
    const models::Matrix truth = values(fresh, f);
    // The two sums give R² = 1 - ss_res / ss_tot on points the model has not seen. A score above
    // 0.999 means that the squared error is under a thousandth of the spread about the mean.
    const double ss_res = (model.predict(fresh, false).mean - truth).squaredNorm();
    const double ss_tot = (truth.array() - truth.mean()).square().sum();
    EXPECT_GT(1 - ss_res / ss_tot, 0.999);
    // Asking this model for a variance is not an error: the optional comes back empty.
    EXPECT_FALSE(model.predict(fresh, true).variance.has_value());
}

TEST(Rbf, FarFromTheDataPredictsTheTargetsMean) {
    const models::Matrix x = sample(30, 8);
    const models::Matrix y = values(x, [](double a, double b) { return 5 + a - b; });
    const auto model = RbfRegressor::fit(x, y);
    // The centres lie in the unit square, so the point (100, 100) is at least 140 away from each
    // of them. The basis terms must have died out there to within 1e-9, leaving just the mean.
    const models::Matrix far = models::Matrix::Constant(1, 2, 100.0);
    EXPECT_NEAR(model.predict(far, false).mean(0, 0), y.mean(), 1e-9);
}

TEST(Lbfgs, FindsTheMinimumOfTheRosenbrockValley) {
    // The value is a² + 100 b², which is zero only at (1, 1). At the start (-1.2, 1), a = 2.2 and
    // b = -0.44, so it is 4.84 + 19.36 = 24.2. The gradient pointer is null when only the value is
    // wanted, so it has to be tested before writing.
    const Objective rosenbrock = [](const Eigen::VectorXd& x, Eigen::VectorXd* g) {
        const double a = 1 - x(0), b = x(1) - x(0) * x(0);
        if (g) {
            (*g)(0) = -2 * a - 400 * x(0) * b;
            (*g)(1) = 200 * b;
        }
        return a * a + 100 * b * b;
    };
    const LbfgsResult r =
        minimize_lbfgs(rosenbrock, Eigen::Vector2d(-1.2, 1.0), LbfgsOptions{.max_iterations = 500});
    EXPECT_NEAR(r.x(0), 1.0, 1e-4);
    EXPECT_NEAR(r.x(1), 1.0, 1e-4);
}

TEST(Lbfgs, ShortensStepsThatLandWhereTheObjectiveIsUndefined) {
    // Defined only below 2.5; the minimum 2 lies close to the edge, and long steps overshoot.
    const Objective edge = [](const Eigen::VectorXd& x, Eigen::VectorXd* g) {
        if (g) (*g)(0) = 4 * (x(0) - 2) * (x(0) - 2) * (x(0) - 2) + 2 * (x(0) - 2);
        if (x(0) >= 2.5) return std::numeric_limits<double>::infinity();
        return std::pow(x(0) - 2, 4) + std::pow(x(0) - 2, 2);
    };
    // At -3 the distance to the minimum is -5, so the value is 625 + 25 = 650 and the gradient is
    // -500 - 10 = -510. An unshortened step along the negative gradient would land at 507, far
    // beyond the edge.
    const LbfgsResult r = minimize_lbfgs(edge, Eigen::VectorXd::Constant(1, -3.0),
                                         LbfgsOptions{.max_iterations = 200});
    EXPECT_NEAR(r.x(0), 2.0, 1e-3);
    EXPECT_TRUE(std::isfinite(r.value));
}

// Shortening a step needs values only: the gradient is asked for once per accepted point.
TEST(Lbfgs, AsksForTheGradientOnlyAtAcceptedPoints) {
    int gradients = 0, values = 0;
    // Flat far from the minimum 2, so the curvature seen on the way there sends the step past
    // the edge at 2.5.
    const Objective edge = [&](const Eigen::VectorXd& x, Eigen::VectorXd* g) {
        // A call that asks for the gradient returns the value as well but is counted only under
        // gradients, so the two counters add up to the total number of calls.
        ++(g ? gradients : values);
        // The slope t / f approaches -1 far to the left while the curvature 1 / f³ fades. At -3, t
        // = -5, and a Newton step would be t(1 + t²) = 130 long in size, where 5 is enough.
        const double t = x(0) - 2, f = std::sqrt(1 + t * t);
        if (g) (*g)(0) = t / f;
        return x(0) >= 2.5 ? std::numeric_limits<double>::infinity() : f;
    };
    const LbfgsResult r = minimize_lbfgs(edge, Eigen::VectorXd::Constant(1, -3.0),
                                         LbfgsOptions{.max_iterations = 200});
    EXPECT_NEAR(r.x(0), 2.0, 1e-3);
    EXPECT_EQ(gradients, r.iterations + 1);  // the start and each accepted step
    EXPECT_EQ(values + gradients, r.evaluations);
    // One value-only trial per accepted step would make the two numbers equal, so a larger count
    // shows that some steps needed a further trial.
    EXPECT_GT(values, r.iterations);  // some steps were shortened on the way
}

TEST(Lbfgs, AnUndefinedStartIsReturnedUnchanged) {
    // The value is infinite everywhere, so no step could improve on the start. The single
    // evaluation expected below shows that the minimiser gives up at once and does not search for
    // a finite point.
    const Objective undefined = [](const Eigen::VectorXd&, Eigen::VectorXd* g) {
        if (g) g->setZero();
        return std::numeric_limits<double>::infinity();
    };
    const LbfgsResult r = minimize_lbfgs(undefined, Eigen::VectorXd::Constant(2, 1.5));
    EXPECT_EQ(r.x, Eigen::VectorXd::Constant(2, 1.5));
    EXPECT_EQ(r.evaluations, 1);
}

}  // namespace
}  // namespace ombrel::nodes::smt_surrogate
