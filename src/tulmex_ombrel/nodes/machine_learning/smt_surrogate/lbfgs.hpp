#pragma once
// A small unconstrained L-BFGS minimiser with a backtracking (Armijo) line search, for smooth
// objectives of a few dozen variables such as the kriging likelihood. The objective may answer
// +inf or NaN where it is undefined (a correlation matrix that is not positive definite); the
// line search then shortens the step.
#include <Eigen/Core>
#include <functional>

namespace ombrel::nodes::smt_surrogate {

// Returns f(x) and, when `gradient` is not null, writes the gradient at x into it (already sized
// like x). The line search asks for values alone while it shortens a step and for the gradient
// only at the point it accepts, since the gradient often costs more than the value.
using Objective = std::function<double(const Eigen::VectorXd& x, Eigen::VectorXd* gradient)>;

struct LbfgsOptions {
    int max_iterations = 50;
    int memory = 8;
    double gradient_tolerance = 1e-6;  // stop when max |g_i| falls below this
    double value_tolerance = 1e-10;    // stop when f drops by less than this, relative
    int max_line_steps = 30;
};

struct LbfgsResult {
    Eigen::VectorXd x;
    double value = 0.0;
    int iterations = 0;
    int evaluations = 0;
};

// Minimises from `x0`. When f(x0) is not finite the result is x0 with that value: there is no
// descent direction to follow from an undefined point.
LbfgsResult minimize_lbfgs(const Objective& objective, Eigen::VectorXd x0,
                           const LbfgsOptions& options = {});

}  // namespace ombrel::nodes::smt_surrogate
