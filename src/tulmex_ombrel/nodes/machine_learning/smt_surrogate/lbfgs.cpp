// The L-BFGS minimiser and its line search.
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/lbfgs.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

namespace ombrel::nodes::smt_surrogate {

namespace {

// One accepted step of the minimiser: s is the move in x, y the change in gradient, and rho = 1 /
// s'y. A pair is stored only when s'y is positive, so rho is finite and positive.
struct Pair {
    Eigen::VectorXd s, y;
    double rho;
};

// The two-loop recursion: -H g with H the L-BFGS inverse-Hessian estimate.
Eigen::VectorXd direction(const std::deque<Pair>& pairs, const Eigen::VectorXd& g) {
    Eigen::VectorXd q = g;
    std::vector<double> alpha(pairs.size());
    // Newest pair first; the second loop runs oldest first and reuses these alpha values. The test
    // before the decrement lets the unsigned index stop at 0 and skips the loop when there are no
    // pairs.
    for (std::size_t i = pairs.size(); i-- > 0;) {
        alpha[i] = pairs[i].rho * pairs[i].s.dot(q);
        q -= alpha[i] * pairs[i].y;
    }
    // The newest pair sets the scale of the initial inverse Hessian. For f = 2x^2, a move s = 1
    // changes the gradient by y = 4, which gives 4 / 16 = 1/4, the exact inverse of the second
    // derivative. Without pairs the result is plain -g.
    if (!pairs.empty()) {
        const Pair& last = pairs.back();
        q *= last.s.dot(last.y) / last.y.squaredNorm();
    }
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const double beta = pairs[i].rho * pairs[i].y.dot(q);
        q += (alpha[i] - beta) * pairs[i].s;
    }
    return -q;
}

}  // namespace

LbfgsResult minimize_lbfgs(const Objective& objective, Eigen::VectorXd x0,
                           const LbfgsOptions& options) {
    LbfgsResult result;
    result.x = std::move(x0);
    Eigen::VectorXd g(result.x.size());
    result.value = objective(result.x, &g);
    result.evaluations = 1;
    if (!std::isfinite(result.value) || !g.allFinite()) return result;

    std::deque<Pair> pairs;
    Eigen::VectorXd x_new(result.x.size()), g_new(result.x.size());
    for (; result.iterations < options.max_iterations; ++result.iterations) {
        if (g.lpNorm<Eigen::Infinity>() < options.gradient_tolerance) break;
        Eigen::VectorXd d = direction(pairs, g);
        double slope = g.dot(d);
        // Written as a negation so that a NaN slope also restarts.
        if (!(slope < 0.0)) {  // the estimate lost positive definiteness: restart from -g
            pairs.clear();
            d = -g;
            slope = -g.squaredNorm();
        }
        // Without curvature information the first step is kept to unit length.
        double step = pairs.empty() ? std::min(1.0, 1.0 / d.norm()) : 1.0;
        double f_new = 0.0;
        bool accepted = false;
        for (int k = 0; k < options.max_line_steps && !accepted; ++k, step *= 0.5) {
            x_new = result.x + step * d;
            f_new = objective(x_new, nullptr);
            ++result.evaluations;
            // slope is negative, so the bound lies below the current value and a longer step must
            // gain more. The continue still halves the step. A point that passes is evaluated a
            // second time for its gradient, so it counts as two evaluations.
            if (!std::isfinite(f_new) || f_new > result.value + 1e-4 * step * slope) continue;
            f_new = objective(x_new, &g_new);
            ++result.evaluations;
            accepted = std::isfinite(f_new) && g_new.allFinite();
        }
        // result still holds the last accepted point, so a failed search returns that one and not
        // x_new.
        if (!accepted) break;

        // Taken before result.x and g are overwritten below, since both differences need the old
        // values.
        Pair p{x_new - result.x, g_new - g, 0.0};
        const double sy = p.s.dot(p.y);
        // Only pairs with positive curvature keep the inverse-Hessian estimate positive definite.
        if (sy > 1e-12 * p.s.norm() * p.y.norm()) {
            p.rho = 1.0 / sy;
            pairs.push_back(std::move(p));
            if (static_cast<int>(pairs.size()) > options.memory) pairs.pop_front();
        }
        const double decrease = result.value - f_new;
        result.x = x_new;
        g = g_new;
        result.value = f_new;
        // Relative for large values and absolute below 1: at f = -1000 and a tolerance of 1e-10
        // the loop ends once a step gains 1e-7 or less. The break skips the loop's own increment,
        // so this finished iteration is counted by hand.
        if (decrease <= options.value_tolerance * std::max(1.0, std::abs(f_new))) {
            ++result.iterations;
            break;
        }
    }
    return result;
}

}  // namespace ombrel::nodes::smt_surrogate
