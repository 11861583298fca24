// Training end to end on prepared data, the trained model value, and the predict answer.
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/training.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>

#include "platform/support/error.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/prediction.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/sampling.hpp"

namespace ombrel::nodes::smt_surrogate {
namespace {

namespace bj = boost::json;
using ::testing::ElementsAre;

// Uses all six terms of a degree 2 polynomial in two variables, so QP can reproduce it exactly
// while LS cannot.
double quadratic(double a, double b) {
    return 1 + 2 * a - b + 0.5 * a * a - a * b + 2 * b * b;
}

// Two targets over x1, x2 in data units: q is quadratic, s smooth but not polynomial.
TrainingData data(Eigen::Index n, std::uint64_t seed, double offset = 0.0, double scale = 1.0) {
    // The points depend on n and seed alone. Two calls that differ only in offset and scale
    // therefore hold the same designs in different units.
    SplitMix64 rng(seed);
    TrainingData d;
    d.variables = {"x1", "x2"};
    d.targets = {"q", "s"};
    d.x = latin_hypercube(n, 2, rng);
    d.y.resize(n, 2);
    for (Eigen::Index i = 0; i < n; ++i) {
        d.y(i, 0) = quadratic(d.x(i, 0), d.x(i, 1));
        d.y(i, 1) = std::sin(3 * d.x(i, 0)) * std::cos(2 * d.x(i, 1));
    }
    // Rescaling comes after the targets are computed; scaling x first would feed other arguments
    // into the formulas and change the problem. With scale 10 and offset 1000, x = 0.5 becomes
    // 1005 and y = 2 becomes 2 * 100 + 1000 = 1200.
    d.x = (d.x.array() * scale + offset).matrix();
    d.y = (d.y.array() * scale * scale + offset).matrix();
    d.n_designs = n;
    return d;
}

SurrogateSettings settings(ModelType type, double test_fraction = 0.25, std::int64_t seed = 0,
                           bool normalize = true) {
    return {.model_type = type,
            .test_fraction = test_fraction,
            .random_seed = seed,
            .normalize = normalize};
}

TEST(TrainSurrogate, EveryModelTypeTrainsAndIsScoredOnTheHeldOutDesigns) {
    struct Case {
        ModelType type;
        double min_r2_q, min_r2_s;
        bool variances;
    };
    // The limits follow what each model can represent. QP contains q, so its limit is nearly 1,
    // but it only approximates s. R² turns negative when a model does worse than the mean, so -10
    // asks little of a plane fitted to s.
    const Case cases[] = {{ModelType::KRG, 0.9999, 0.999, true},
                          {ModelType::RBF, 0.999, 0.99, false},
                          {ModelType::QP, 0.999999, 0.8, false},
                          {ModelType::LS, 0.5, -10.0, false}};
    const TrainingData d = data(40, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(to_string(c.type)));
        const auto model = train_surrogate(d, settings(c.type));
        // A quarter of the 40 designs, 10, is held out, which leaves 30.
        EXPECT_EQ(model->n_train(), 30);
        ASSERT_EQ(model->metrics().size(), 2u);
        const TargetMetrics& q = model->metrics()[0];
        EXPECT_EQ(q.n_train, 30);
        EXPECT_EQ(q.n_test, 10);
        // Both scores are optional, so their presence is asserted before they are dereferenced.
        ASSERT_TRUE(q.r2 && q.rmse);
        EXPECT_GE(*q.r2, c.min_r2_q);
        EXPECT_GE(*model->metrics()[1].r2, c.min_r2_s);

        // The answer has one row per point and one column per target. Variances must be an array
        // for KRG and an explicit null for the other types.
        const bj::object answer = predict_answer(*model, d.x.topRows(3));
        EXPECT_EQ(answer.at("targets"), (bj::array{"q", "s"}));
        ASSERT_EQ(answer.at("predictions").as_array().size(), 3u);
        EXPECT_EQ(answer.at("predictions").as_array()[0].as_array().size(), 2u);
        EXPECT_EQ(answer.at("variances").is_array(), c.variances);
        EXPECT_EQ(answer.at("variances").is_null(), !c.variances);
    }
}

TEST(TrainSurrogate, NormalisedModelsDoNotDependOnTheDataUnits) {
    // x' = 10 x + 1000 and y' = 100 y + 1000: the normalised problem is the same, so the
    // predictions must map the same way and the variances scale by 100^2.
    const TrainingData d = data(40, 2), scaled = data(40, 2, 1000.0, 10.0);
    // Both matrices come from seed 3, so equal rows describe the same point in the two units. The
    // training data uses seed 2, which keeps these points new to the models.
    const models::Matrix fresh = data(5, 3).x, fresh_scaled = data(5, 3, 1000.0, 10.0).x;
    for (ModelType type : {ModelType::KRG, ModelType::RBF, ModelType::LS, ModelType::QP}) {
        SCOPED_TRACE(std::string(to_string(type)));
        const Prediction a = train_surrogate(d, settings(type))->predict(fresh);
        const Prediction b = train_surrogate(scaled, settings(type))->predict(fresh_scaled);
        const models::Matrix expected = (a.mean.array() * 100.0 + 1000.0).matrix();
        EXPECT_TRUE(b.mean.isApprox(expected, 1e-6)) << b.mean << "\n" << expected;
        ASSERT_EQ(a.variance.has_value(), type == ModelType::KRG);
        if (a.variance) {
            // Variance is in squared target units: the factor 100 on y becomes 100² = 1e4, and the
            // offset of 1000 drops out.
            const models::Matrix expected_var = *a.variance * 1e4;
            // The tolerance is relative to the largest variance, with a small absolute floor.
            // Comparing entry by entry would be too strict where a variance is close to zero.
            EXPECT_LT((*b.variance - expected_var).cwiseAbs().maxCoeff(),
                      1e-4 * expected_var.cwiseAbs().maxCoeff() + 1e-9);
        }
    }
}

TEST(TrainSurrogate, WithoutNormalisationModelsFitTheRawUnits) {
    // In these units x lies in [1000, 1010), so its squares are near 1e6 beside a constant term of
    // 1. Without normalisation the fits have to cope with that spread of magnitudes directly.
    const TrainingData d = data(40, 2, 1000.0, 10.0);
    const TrainingData fresh = data(5, 3, 1000.0, 10.0);
    for (ModelType type : {ModelType::KRG, ModelType::QP}) {
        SCOPED_TRACE(std::string(to_string(type)));
        const auto model = train_surrogate(d, settings(type, 0.2, 0, false));
        const models::Matrix p = model->predict(fresh.x).mean;
        // q spans about 300 units here; within half a unit everywhere.
        EXPECT_LT((p.col(0) - fresh.y.col(0)).cwiseAbs().maxCoeff(), 0.5);
    }
}

TEST(TrainSurrogate, EqualTrainingGivesAnEqualTextFormAndAnotherSeedAnother) {
    const TrainingData d = data(30, 4);
    for (ModelType type : {ModelType::KRG, ModelType::RBF, ModelType::LS, ModelType::QP}) {
        SCOPED_TRACE(std::string(to_string(type)));
        // The text form ends in the fitted state, so equal text stands for equal training. Another
        // seed holds out other rows and so has to change it. Of 30 designs 0.2 * 30 = 6 are held
        // out, hence n_train=24.
        const std::string a = train_surrogate(d, settings(type, 0.2, 5))->text_form();
        EXPECT_EQ(train_surrogate(d, settings(type, 0.2, 5))->text_form(), a);
        EXPECT_NE(train_surrogate(d, settings(type, 0.2, 6))->text_form(), a);
        EXPECT_THAT(
            a, ::testing::StartsWith("SurrogateModel(model_type=" + std::string(to_string(type)) +
                                     ", variables=[\"x1\", \"x2\"], targets=[\"q\", "
                                     "\"s\"], n_train=24, state="));
    }
}

TEST(TrainSurrogate, WithoutTestDesignsTheScoresAreNull) {
    // A fraction of 0 puts all 12 designs into training. With nothing held out there are no
    // residuals to score, so the scores are null and not zero, while the counts are still
    // reported.
    const auto model = train_surrogate(data(12, 5), settings(ModelType::LS, 0.0));
    EXPECT_EQ(model->n_train(), 12);
    EXPECT_EQ(bj::value(model->metrics_json()),
              bj::parse(R"({"q": {"r2": null, "rmse": null, "n_train": 12, "n_test": 0},
                            "s": {"r2": null, "rmse": null, "n_train": 12, "n_test": 0}})"));
}

TEST(TrainSurrogate, TooFewTrainingDesignsAfterTheSplitNameTheCounts) {
    try {
        // Half of the six designs are held out. The message reports the 3 that remain for
        // training, not the 6 supplied, since those are what the six quadratic terms are fitted
        // to.
        train_surrogate(data(6, 6), settings(ModelType::QP, 0.5));
        FAIL() << "trained";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "QP needs at least 6 training designs for 2 variables, got 3");
    }
}

TEST(TrainSurrogate, ASingleDesignGivesAConstantModelWhereThatIsDefined) {
    const TrainingData d = data(1, 10);
    for (ModelType type : {ModelType::KRG, ModelType::RBF}) {
        SCOPED_TRACE(std::string(to_string(type)));
        const auto model = train_surrogate(d, settings(type));
        EXPECT_EQ(model->n_train(), 1);  // nothing is held out from a single design
        const models::Matrix p = model->predict(data(3, 11).x).mean;
        // One design carries no information about slope, so both models must return its target
        // value at every new point.
        EXPECT_TRUE(p.col(0).isApproxToConstant(d.y(0, 0), 1e-9));
    }
    // A linear fit of two variables needs three designs, so it refuses here and does not fall back
    // to a constant.
    EXPECT_THROW(train_surrogate(d, settings(ModelType::LS)), ValueError);
}

TEST(SurrogateModel, TheSummaryRecordHoldsItsFourMembersAndInfoAddsTheMetrics) {
    const auto model = train_surrogate(data(20, 7), settings(ModelType::RBF));
    EXPECT_EQ(*model->to_json(), bj::parse(R"({"model_type": "RBF", "variables": ["x1", "x2"],
                                               "targets": ["q", "s"], "n_train": 15})"));
    const bj::object info = model->info_json();
    // Keys are gathered in iteration order because comparing JSON objects ignores order, and this
    // test also wants metrics to come last.
    std::vector<std::string> keys;
    for (const auto& kv : info) keys.emplace_back(kv.key());
    EXPECT_THAT(keys, ElementsAre("model_type", "variables", "targets", "n_train", "metrics"));
    EXPECT_EQ(info.at("metrics").at("s").at("n_test"), 5);
    EXPECT_EQ(model->class_info().name(), "SurrogateModel");
}

TEST(Prediction, PointsOfTheWrongShapeAreRefusedByPosition) {
    const auto model = train_surrogate(data(10, 8), settings(ModelType::LS));
    struct Case {
        const char* points;
        const char* message;
    };
    // An entry that is not an array, as in [0.5], counts as a point with 0 values. A point of the
    // right length holding a non-number is named by both of its indices.
    const Case cases[] = {
        {"[[0.1, 0.2], [0.3]]", "points[1] has 1 values, expected 2 (one per variable: x1, x2)"},
        {"[[0.1, 0.2, 0.3]]", "points[0] has 3 values, expected 2 (one per variable: x1, x2)"},
        {"[0.5]", "points[0] has 0 values, expected 2 (one per variable: x1, x2)"},
        {"[[0.1, \"a\"]]", "points[0][1] is not a number"},
    };
    for (const Case& c : cases) {
        try {
            points_matrix(bj::parse(c.points).as_array(), *model);
            ADD_FAILURE() << c.points;
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The model checks the column count itself, which covers callers that do not build their
    // matrix with points_matrix.
    EXPECT_THROW(model->predict(models::Matrix::Zero(1, 3)), ValueError);
}

// The points split over a pool into blocks, the last one short: the same numbers as on one
// thread, for every model type.
TEST(Prediction, APoolGivesTheSameNumbersAsOneThread) {
    const TrainingData d = data(40, 10);
    async::ComputePool pool(3);
    SplitMix64 rng(11);
    for (ModelType type : {ModelType::KRG, ModelType::RBF, ModelType::QP}) {
        SCOPED_TRACE(std::string(to_string(type)));
        const auto model = train_surrogate(d, settings(type));
        // The sizes run from a single point, fewer than the pool size of 3, to 1000 = 3 * 256 +
        // 232, which does not divide evenly by 256.
        for (Eigen::Index n : {1, 255, 256, 1000}) {
            SCOPED_TRACE(n);
            // The generator moves on from one pass to the next, so the points differ each time,
            // but both predictions within a pass share them.
            const models::Matrix points = latin_hypercube(n, 2, rng);
            const Prediction alone = model->predict(points, true);
            const Prediction split = model->predict(points, true, &pool);
            // The comparison is exact, with no tolerance, so a row's result must not depend on
            // which rows are computed together with it.
            EXPECT_EQ(split.mean, alone.mean);
            ASSERT_EQ(split.variance.has_value(), type == ModelType::KRG);
            if (split.variance) {
                EXPECT_EQ(*split.variance, *alone.variance);
            }
        }
    }
}

TEST(Prediction, NoPointsGiveNoRows) {
    const auto model = train_surrogate(data(10, 9), settings(ModelType::KRG));
    // An empty request is valid. Variances are then an empty array even though there are no rows,
    // because null means that the model gives no variances at all.
    const bj::object answer = predict_answer(*model, points_matrix(bj::array{}, *model));
    EXPECT_EQ(answer.at("predictions"), bj::array{});
    EXPECT_EQ(answer.at("variances"), bj::array{});
}

}  // namespace
}  // namespace ombrel::nodes::smt_surrogate
