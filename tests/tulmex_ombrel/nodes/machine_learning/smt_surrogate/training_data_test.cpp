/*
 * Checks how a data set becomes the matrices a model trains on: which columns turn into inputs and
 * targets, which designs are kept, and how unusable data is refused. The fixture builds a new
 * registry for each test and makes a five-design pool from it on request. Holes in the pool are
 * placed so that different target choices keep different designs: 1, 2 and 4 for f, 1, 2 and 5 for
 * h and g, and only 1 and 2 for all three. Tests change parameter roles in the registry before
 * extracting.
 */
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/training_data.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/support/error.hpp"

namespace ombrel::nodes::smt_surrogate {
namespace {

using models::ParameterType;
using ::testing::ElementsAre;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Columns: id, x1, x2 (variables), f (objective), g (constraint), h (plain evaluation).
// Design 3 misses x2, design 4 misses h only, design 5 misses f only.
class TrainingDataTest : public ::testing::Test {
  protected:
    std::shared_ptr<models::ParameterRegistry> registry =
        std::make_shared<models::ParameterRegistry>();
    std::vector<std::int64_t> ids;

    void SetUp() override {
        // Positions follow the matrix columns, with 0 for the design number, so ids[1] is x1 and
        // ids[3] is f. Tests pick columns for smaller data sets by these positions.
        ids = {0,
               registry->add_parameter("x1", ParameterType::DESIGN_VARIABLE),
               registry->add_parameter("x2", ParameterType::DESIGN_VARIABLE),
               registry->add_parameter("f", ParameterType::EVALUATION, {.is_objective = true}),
               registry->add_parameter("g", ParameterType::EVALUATION, {.is_constraint = true}),
               registry->add_parameter("h", ParameterType::EVALUATION)};
    }

    // Builds a new data set on each call, so a test can copy its matrix and alter the copy.
    models::DataSet pool() const {
        models::Matrix m(5, 6);
        m << 1, 0.1, 0.2, 10, 20, 30,  //
            2, 0.3, 0.4, 11, 21, 31,   //
            3, 0.5, NaN, 12, 22, 32,   //
            4, 0.7, 0.8, 13, 23, NaN,  //
            5, 0.9, 1.0, NaN, 24, 34;
        return models::DataSet("pool", m, ids, registry);
    }

    // Only a ValueError becomes text; another exception type escapes and fails the test.
    static std::string error_of(const models::DataSet& ds, const std::vector<std::string>& t) {
        try {
            extract_training_data(ds, t);
        } catch (const ValueError& e) {
            return e.what();
        }
        return "no error";
    }
};

TEST_F(TrainingDataTest, DefaultTargetsAreTheObjectives) {
    const TrainingData d = extract_training_data(pool(), {});
    EXPECT_THAT(d.variables, ElementsAre("x1", "x2"));
    EXPECT_THAT(d.targets, ElementsAre("f"));
    // Designs 3 (x2) and 5 (f) are incomplete; design 4 misses h, which is not used.
    ASSERT_EQ(d.x.rows(), 3);
    // Kept designs close up in their original order, so row 2 is design 4 once design 3 is
    // dropped.
    EXPECT_EQ(d.x(2, 0), 0.7);
    EXPECT_EQ(d.y(2, 0), 13);
    // This counts the designs before incomplete ones are dropped, unlike the rows of x.
    EXPECT_EQ(d.n_designs, 5);
}

TEST_F(TrainingDataTest, WithoutObjectivesEveryEvaluationIsATarget) {
    // f is the only objective, so clearing its flag leaves none and brings the fallback to all
    // evaluations into play.
    registry->get_parameter(ids[3])->is_objective = false;
    const TrainingData d = extract_training_data(pool(), {});
    EXPECT_THAT(d.targets, ElementsAre("f", "g", "h"));
    EXPECT_EQ(d.x.rows(), 2);  // only designs 1 and 2 are complete in all of them
}

TEST_F(TrainingDataTest, NamedTargetsComeInTheOrderGiven) {
    const TrainingData d = extract_training_data(pool(), {"h", "g"});
    EXPECT_THAT(d.targets, ElementsAre("h", "g"));
    ASSERT_EQ(d.y.rows(), 3);  // designs 1, 2 and 5
    // Column 0 of y is h because it was named first, although g comes earlier in the data set.
    // Design 5 is kept, since the f it misses is not a target here.
    EXPECT_EQ(d.y(0, 0), 30);
    EXPECT_EQ(d.y(0, 1), 20);
    EXPECT_EQ(d.y(2, 0), 34);
}

TEST_F(TrainingDataTest, InfinitiesAreLeftOutLikeMissingValues) {
    models::Matrix m = pool().data();
    // Overwrites x1 of design 1, which leaves only designs 2 and 4 complete for f.
    m(0, 1) = std::numeric_limits<double>::infinity();
    const TrainingData d = extract_training_data(models::DataSet("pool", m, ids, registry), {});
    EXPECT_EQ(d.x.rows(), 2);
}

TEST_F(TrainingDataTest, RefusalsNameTheOffendingTarget) {
    struct Case {
        std::vector<std::string> targets;
        std::string message;
    };
    // A name that exists but is a design variable gets its own message, distinct from an unknown
    // name. A valid name given twice is refused as well.
    const Case cases[] = {
        {{"drag"}, "Unknown target: drag (evaluations: f, g, h)"},
        {{"x1"}, "Target 'x1' is a design variable, not an evaluation"},
        {{"f", "g", "f"}, "Target 'f' is listed more than once"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(pool(), c.targets), c.message);
}

TEST_F(TrainingDataTest, RefusesDataThatGivesNothingToTrainOn) {
    EXPECT_EQ(error_of(models::DataSet("bare", models::Matrix(2, 2), {0, ids[3]}, registry), {}),
              "Data set 'bare' has no design variables to use as model inputs");
    EXPECT_EQ(
        error_of(models::DataSet("inputs", models::Matrix::Zero(2, 2), {0, ids[1]}, registry), {}),
        "Data set 'inputs' has no evaluation columns to use as targets");
    models::Matrix m = pool().data();
    // With x2 missing everywhere no design is complete, whatever the target.
    m.col(2).setConstant(NaN);
    EXPECT_EQ(error_of(models::DataSet("holes", m, ids, registry), {}),
              "No complete designs to train on: each of the 5 designs of 'holes' misses a value of "
              "a variable or target");
}

TEST_F(TrainingDataTest, DefaultTargetsMustHaveDistinctNames) {
    // The registry hands out a second id for the same name. All values are ones, so no design is
    // incomplete and only the shared name can cause the refusal.
    const std::int64_t twin =
        registry->add_parameter("f", ParameterType::EVALUATION, {.is_objective = true});
    models::Matrix m = models::Matrix::Ones(2, 4);
    EXPECT_EQ(error_of(models::DataSet("twins", m, {0, ids[1], ids[3], twin}, registry), {}),
              "Two target columns are named 'f'; name the targets to train in 'targets'");
}

}  // namespace
}  // namespace ombrel::nodes::smt_surrogate
