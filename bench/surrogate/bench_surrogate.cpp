// Quality and speed of the surrogate models, each figure printed beside its target and beside
// the linear least-squares model (LS) on the same data as the baseline:
//   1. Branin sampled at 100 Latin-hypercube points: R^2 of KRG on 1 000 fresh random points
//      (target >= 0.99).
//   2. Training on 500 points x 4 variables (target < 2 s on one core; training runs on one
//      compute-pool thread).
//   3. Prediction of 10 000 points with the Branin model, mean and variance as the predict
//      route answers them (target < 50 ms); also the mean alone, and both for the 500-point
//      model, whose variance costs 25 times as much per point.
// Times are medians of several rounds.
#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <vector>

#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/sampling.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/training.hpp"

namespace {

using namespace ombrel;
using namespace ombrel::nodes::smt_surrogate;
using Clock = std::chrono::steady_clock;

double branin(double x1, double x2) {
    const double pi = std::numbers::pi;
    const double b = 5.1 / (4 * pi * pi), c = 5 / pi, t = 1 / (8 * pi);
    return std::pow(x2 - b * x1 * x1 + c * x1 - 6, 2) + 10 * (1 - t) * std::cos(x1) + 10;
}

// A smooth 4-variable function on [0, 1]^4 with interactions of every order up to three.
double four_d(const models::Matrix& x, Eigen::Index i) {
    const double a = x(i, 0), b = x(i, 1), c = x(i, 2), d = x(i, 3);
    return std::sin(3 * a) + std::cos(2 * b) * c + std::exp(-d * d) * a * b + 0.5 * c * c;
}

// x in [lo, hi] per column from unit-cube points.
models::Matrix stretch(models::Matrix unit, const std::vector<double>& lo,
                       const std::vector<double>& hi) {
    for (Eigen::Index k = 0; k < unit.cols(); ++k) {
        const auto kk = static_cast<std::size_t>(k);
        unit.col(k) = (unit.col(k).array() * (hi[kk] - lo[kk]) + lo[kk]).matrix();
    }
    return unit;
}

TrainingData data_of(models::Matrix x,
                     const std::function<double(const models::Matrix&, Eigen::Index)>& f) {
    TrainingData data;
    for (Eigen::Index k = 0; k < x.cols(); ++k) data.variables.push_back(fmt::format("x{}", k + 1));
    data.targets = {"f"};
    data.y.resize(x.rows(), 1);
    for (Eigen::Index i = 0; i < x.rows(); ++i) data.y(i, 0) = f(x, i);
    data.n_designs = x.rows();
    data.x = std::move(x);
    return data;
}

double r2_on(const SurrogateModel& model, const TrainingData& fresh) {
    const models::Matrix p = model.predict(fresh.x).mean;
    const double ss_res = (p.col(0) - fresh.y.col(0)).squaredNorm();
    const double ss_tot = (fresh.y.col(0).array() - fresh.y.col(0).mean()).square().sum();
    return 1.0 - ss_res / ss_tot;
}

template <class F>
double median_seconds(int rounds, F&& f) {
    std::vector<double> t;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        f();
        t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

SurrogateSettings settings(ModelType type) {
    return SurrogateSettings{
        .model_type = type, .test_fraction = 0.0, .random_seed = 7, .normalize = true};
}

}  // namespace

int main() {
    SplitMix64 rng(2024);
    const std::vector<double> lo{-5.0, 0.0}, hi{10.0, 15.0};
    const auto branin_at = [](const models::Matrix& x, Eigen::Index i) {
        return branin(x(i, 0), x(i, 1));
    };
    const TrainingData train = data_of(stretch(latin_hypercube(100, 2, rng), lo, hi), branin_at);
    models::Matrix fresh_x(1000, 2);
    for (Eigen::Index i = 0; i < fresh_x.rows(); ++i)
        for (Eigen::Index k = 0; k < 2; ++k) fresh_x(i, k) = rng.uniform();
    const TrainingData fresh = data_of(stretch(fresh_x, lo, hi), branin_at);

    const auto krg = train_surrogate(train, settings(ModelType::KRG));
    const auto ls = train_surrogate(train, settings(ModelType::LS));
    const double r2_krg = r2_on(*krg, fresh), r2_ls = r2_on(*ls, fresh);
    std::printf("1. Branin, 100 LHS points, R^2 on 1000 fresh points\n");
    std::printf("   KRG R^2 = %.5f   (target >= 0.99: %s)\n", r2_krg,
                r2_krg >= 0.99 ? "met" : "MISSED");
    std::printf("   LS  R^2 = %.5f   (baseline)\n", r2_ls);
    for (ModelType other : {ModelType::RBF, ModelType::QP})
        std::printf("   %-3s R^2 = %.5f\n", std::string(to_string(other)).c_str(),
                    r2_on(*train_surrogate(train, settings(other)), fresh));

    const TrainingData big = data_of(latin_hypercube(500, 4, rng), four_d);
    std::shared_ptr<const SurrogateModel> big_krg;
    const double t_krg =
        median_seconds(5, [&] { big_krg = train_surrogate(big, settings(ModelType::KRG)); });
    const double t_ls = median_seconds(5, [&] { train_surrogate(big, settings(ModelType::LS)); });
    std::printf("2. Training on 500 points x 4 variables (median of 5)\n");
    std::printf("   KRG %.3f s   (target < 2 s: %s)\n", t_krg, t_krg < 2.0 ? "met" : "MISSED");
    std::printf("   LS  %.6f s   (baseline; KRG / LS = %.0f)\n", t_ls, t_krg / t_ls);

    const models::Matrix points = latin_hypercube(10000, 2, rng);
    const models::Matrix points4 = latin_hypercube(10000, 4, rng);
    const models::Matrix branin_points = stretch(points, lo, hi);
    const double p_krg = median_seconds(9, [&] { krg->predict(branin_points); });
    const double p_krg_mean = median_seconds(9, [&] { krg->predict(branin_points, false); });
    const double p_big = median_seconds(9, [&] { big_krg->predict(points4); });
    const double p_big_mean = median_seconds(9, [&] { big_krg->predict(points4, false); });
    const double p_ls = median_seconds(9, [&] { ls->predict(branin_points); });
    std::printf("3. Prediction of 10000 points (median of 9)\n");
    std::printf(
        "   KRG Branin model (100 designs), mean and variance  %7.2f ms  (target < 50 ms: %s)\n",
        p_krg * 1e3, p_krg < 0.05 ? "met" : "MISSED");
    std::printf("   KRG Branin model, mean only                         %7.2f ms\n",
                p_krg_mean * 1e3);
    std::printf(
        "   KRG 4-variable model (500 designs), mean and variance %5.2f ms  "
        "(the variance costs designs^2 per point)\n",
        p_big * 1e3);
    std::printf("   KRG 4-variable model, mean only                     %7.2f ms\n",
                p_big_mean * 1e3);
    std::printf(
        "   LS  Branin model                                    %7.3f ms  (baseline; KRG / LS = "
        "%.0f)\n",
        p_ls * 1e3, p_krg / p_ls);
    return 0;
}
