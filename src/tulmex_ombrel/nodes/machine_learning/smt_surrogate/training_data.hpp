#pragma once
// What a surrogate trains on, taken from a data set: X is the design-variable columns, Y the
// target columns, and only the designs with a finite value in every one of them.
#include <Eigen/Core>
#include <string>
#include <vector>

#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::nodes::smt_surrogate {

struct TrainingData {
    std::vector<std::string> variables;  // parameter names of the X columns, in column order
    std::vector<std::string> targets;    // parameter names of the Y columns, in target order
    models::Matrix x;                    // complete designs x variables
    models::Matrix y;                    // complete designs x targets
    Eigen::Index n_designs = 0;          // designs in the data set, complete or not
};

// Targets: the names given, each the first evaluation column of that name; when none are
// given, every objective column, or every evaluation column when there is no objective.
// Designs with NaN (a missing value) or an infinity in X or Y are left out. Throws ValueError:
//   "Data set '<name>' has no design variables to use as model inputs"
//   "Data set '<name>' has no evaluation columns to use as targets"
//   "Unknown target: <target> (evaluations: <a>, <b>)"
//   "Target '<target>' is a design variable, not an evaluation"
//   "Target '<target>' is listed more than once"
//   "Two target columns are named '<target>'; name the targets to train in 'targets'"
//   "No complete designs to train on: each of the <n> designs of '<name>' misses a value of a
//    variable or target"
TrainingData extract_training_data(const models::DataSet& dataset,
                                   const std::vector<std::string>& targets);

}  // namespace ombrel::nodes::smt_surrogate
