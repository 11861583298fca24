// Quality and speed of the surrogate models, each figure printed beside its target and beside
// a baseline measured in the same run (times are medians of several rounds):
//   1. Branin sampled at 100 Latin-hypercube points: 1 - R^2 of KRG on 1 000 fresh random
//      points (target <= 2.9e-8) and its training time (target <= 0.16 s), the hyper-parameter
//      search with its restarts spread over the compute pool beside the one-start search on the
//      calling thread; R^2 of the other model types beside the linear least-squares model (LS).
//   2. Training on 500 points x 4 variables, on the pool and on the calling thread alone.
//   3. Prediction of 10 000 points with variance on that 500-point model, the points split over
//      the compute pool (target <= 0.1 s) beside the same prediction on the calling thread;
//      then the Branin model and the mean alone.
#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

#include "platform/async/compute_pool.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/kriging.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/sampling.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/scaler.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/training.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/triangular_solve.hpp"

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

double unexplained(const models::Matrix& predicted, const TrainingData& fresh) {
    const double ss_res = (predicted.col(0) - fresh.y.col(0)).squaredNorm();
    const double ss_tot = (fresh.y.col(0).array() - fresh.y.col(0).mean()).square().sum();
    return ss_res / ss_tot;
}

double r2_on(const SurrogateModel& model, const TrainingData& fresh) {
    return 1.0 - unexplained(model.predict(fresh.x).mean, fresh);
}

// KRG alone on standardised data, as training does it, with the search's options at hand.
struct KrigingRun {
    double error = 0.0;    // 1 - R^2 on the fresh points
    double seconds = 0.0;  // median training time
};

KrigingRun kriging_run(const TrainingData& train, const TrainingData& fresh,
                       const KrigingOptions& options, int rounds) {
    const Scaler sx = Scaler::standardize(train.x), sy = Scaler::standardize(train.y);
    const models::Matrix x = sx.transform(train.x), y = sy.transform(train.y);
    std::optional<KrigingRegressor> model;
    KrigingRun run;
    run.seconds = median_seconds(rounds, [&] { model = KrigingRegressor::fit(x, y, options); });
    run.error = unexplained(sy.inverse(model->predict(sx.transform(fresh.x), false).mean), fresh);
    return run;
}

// How much faster the pool runs independent pieces of pure arithmetic than the calling thread
// alone, at the moment: on a shared machine the other processes decide what a split can gain.
double pool_speedup(async::ComputePool& pool) {
    const auto pieces = 4 * (pool.thread_count() + 1);
    std::vector<double> sink(pieces);
    const auto piece = [&](std::size_t i) {
        double s = static_cast<double>(i);
        for (int k = 0; k < 2'000'000; ++k) s = std::sqrt(s + k);
        sink[i] = s;
    };
    const double alone = median_seconds(3, [&] {
        for (std::size_t i = 0; i < pieces; ++i) piece(i);
    });
    const double spread = median_seconds(3, [&] { async::parallel_for(pool, pieces, piece); });
    return alone / spread;
}

SurrogateSettings settings(ModelType type, async::ComputePool* pool = nullptr) {
    return SurrogateSettings{.model_type = type,
                             .test_fraction = 0.0,
                             .random_seed = 7,
                             .normalize = true,
                             .pool = pool};
}

}  // namespace

int main() {
    async::ComputePool& pool = async::compute_pool();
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

    const KrigingRun restarts =
        kriging_run(train, fresh, KrigingOptions{.seed = 7, .pool = &pool}, 9);
    const KrigingRun one_start =
        kriging_run(train, fresh, KrigingOptions{.refined_starts = 1, .seed = 7}, 9);
    std::printf(
        "1. Branin, 100 LHS points, 1 - R^2 on 1000 fresh points, training (median of 9)\n");
    std::printf(
        "   KRG, %d restarts on the pool (%zu threads): 1 - R^2 = %.3e (target <= 2.9e-8: %s)"
        "   training %.4f s (target <= 0.16 s: %s)\n",
        KrigingOptions{}.refined_starts, pool.thread_count(), restarts.error,
        restarts.error <= 2.9e-8 ? "met" : "MISSED", restarts.seconds,
        restarts.seconds <= 0.16 ? "met" : "MISSED");
    std::printf(
        "   KRG, one start, calling thread:   1 - R^2 = %.3e   training %.4f s  (baseline; "
        "error ratio %.2f, time ratio %.2f)\n",
        one_start.error, one_start.seconds, restarts.error / one_start.error,
        restarts.seconds / one_start.seconds);
    const auto krg = train_surrogate(train, settings(ModelType::KRG, &pool));
    const auto ls = train_surrogate(train, settings(ModelType::LS));
    std::printf("   R^2: KRG %.9f  LS %.5f (baseline)", r2_on(*krg, fresh), r2_on(*ls, fresh));
    for (ModelType other : {ModelType::RBF, ModelType::QP})
        std::printf("  %s %.5f", std::string(to_string(other)).c_str(),
                    r2_on(*train_surrogate(train, settings(other)), fresh));
    std::printf("\n");

    const TrainingData big = data_of(latin_hypercube(500, 4, rng), four_d);
    std::shared_ptr<const SurrogateModel> big_krg;
    const double t_pool =
        median_seconds(5, [&] { big_krg = train_surrogate(big, settings(ModelType::KRG, &pool)); });
    const double t_alone =
        median_seconds(5, [&] { train_surrogate(big, settings(ModelType::KRG)); });
    std::printf("2. Training on 500 points x 4 variables (median of 5)\n");
    std::printf("   KRG on the pool %.3f s   calling thread alone %.3f s (baseline; ratio %.2f)\n",
                t_pool, t_alone, t_pool / t_alone);

    const models::Matrix points = latin_hypercube(10000, 2, rng);
    const models::Matrix points4 = latin_hypercube(10000, 4, rng);
    const models::Matrix branin_points = stretch(points, lo, hi);
    const double p_big = median_seconds(9, [&] { big_krg->predict(points4, true, &pool); });
    const double p_big_alone = median_seconds(9, [&] { big_krg->predict(points4, true); });
    const double p_big_mean = median_seconds(9, [&] { big_krg->predict(points4, false, &pool); });
    const double p_krg = median_seconds(9, [&] { krg->predict(branin_points, true, &pool); });
    const double p_krg_alone = median_seconds(9, [&] { krg->predict(branin_points, true); });
    std::printf("3. Prediction of 10000 points (median of 9; KRG's triangular solve: %s build)\n",
                triangular_solve_build());
    std::printf(
        "   KRG 500 x 4 model, mean and variance, on the pool  %7.2f ms  (target <= 100 ms: "
        "%s)\n",
        p_big * 1e3, p_big <= 0.1 ? "met" : "MISSED");
    std::printf(
        "   KRG 500 x 4 model, mean and variance, one thread   %7.2f ms  (baseline; %.1fx "
        "faster on the pool)\n",
        p_big_alone * 1e3, p_big_alone / p_big);
    std::printf("   KRG 500 x 4 model, mean only, on the pool          %7.2f ms\n",
                p_big_mean * 1e3);
    std::printf(
        "   (the pool runs a plain compute loop %.1fx faster than one thread in this run: the "
        "most a split can gain on this machine now)\n",
        pool_speedup(pool));
    std::printf(
        "   KRG Branin model (100 designs), mean and variance, on the pool %6.2f ms, one "
        "thread %6.2f ms\n",
        p_krg * 1e3, p_krg_alone * 1e3);
    return 0;
}
