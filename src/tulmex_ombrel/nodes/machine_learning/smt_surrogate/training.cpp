// Training a surrogate: split, scaling, fitting and metrics.
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/training.hpp"

#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/kriging.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/polynomial.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/rbf.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/sampling.hpp"

namespace ombrel::nodes::smt_surrogate {

namespace {

// Turns extracted training data into a finished surrogate in one pass: a seeded row split, scalers
// fitted on the training rows, a regressor fitted in scaled space, then one score per target on
// the held-out rows. The regressor only ever sees scaled values, so each prediction passes through
// the x scaler on the way in and the y scaler's inverse on the way out. Everything gathers in one
// parts object that is moved into the model at the end.
std::shared_ptr<const Regressor> fit_regressor(const SurrogateSettings& settings,
                                               const models::Matrix& x, const models::Matrix& y) {
    switch (settings.model_type) {
        case ModelType::KRG:
            // Only this type takes the seed and the pool. The cast wraps a negative seed modulo
            // 2^64, so -1 becomes 18446744073709551615 and still names one fixed seed.
            return std::make_shared<KrigingRegressor>(KrigingRegressor::fit(
                x, y,
                KrigingOptions{.seed = static_cast<std::uint64_t>(settings.random_seed),
                               .pool = settings.pool}));
        case ModelType::RBF:
            return std::make_shared<RbfRegressor>(RbfRegressor::fit(x, y));
        case ModelType::LS:
            // LS and QP share one regressor class and differ only in the last argument, 1 here and
            // 2 below.
            return std::make_shared<PolynomialRegressor>(PolynomialRegressor::fit(x, y, 1));
        case ModelType::QP:
            return std::make_shared<PolynomialRegressor>(PolynomialRegressor::fit(x, y, 2));
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<SurrogateModel> train_surrogate(const TrainingData& data,
                                                const SurrogateSettings& settings) {
    const auto all = Eigen::all;
    const TrainTestSplit split =
        split_train_test(data.x.rows(), settings.test_fraction, settings.random_seed);
    const models::Matrix x_train = data.x(split.train, all);
    const models::Matrix y_train = data.y(split.train, all);
    const models::Matrix x_test = data.x(split.test, all);
    const models::Matrix y_test = data.y(split.test, all);

    SurrogateModel::Parts parts;
    parts.model_type = settings.model_type;
    parts.variables = data.variables;
    parts.targets = data.targets;
    parts.n_train = x_train.rows();
    // Without normalisation an identity scaler of the same width stands in, so the transform and
    // inverse calls below need no branch.
    parts.x_scaler =
        settings.normalize ? Scaler::standardize(x_train) : Scaler::identity(x_train.cols());
    parts.y_scaler =
        settings.normalize ? Scaler::standardize(y_train) : Scaler::identity(y_train.cols());
    parts.regressor = fit_regressor(settings, parts.x_scaler.transform(x_train),
                                    parts.y_scaler.transform(y_train));

    // Sized 0 x targets so that col(t) below stays in range when the split leaves no test rows;
    // score_target then gets two empty columns.
    models::Matrix predicted(0, y_test.cols());
    if (x_test.rows() > 0)
        predicted = parts.y_scaler.inverse(
            parts.regressor->predict(parts.x_scaler.transform(x_test), false).mean);
    // Scores are pushed in target column order, so metrics[t] belongs to targets[t].
    for (Eigen::Index t = 0; t < y_test.cols(); ++t)
        parts.metrics.push_back(score_target(y_test.col(t), predicted.col(t), parts.n_train));
    return std::make_shared<SurrogateModel>(std::move(parts));
}

}  // namespace ombrel::nodes::smt_surrogate
