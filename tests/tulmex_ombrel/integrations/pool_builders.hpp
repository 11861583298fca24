/*
 * Builds small in-memory pools that the conversion tests feed to the bridge. The one-line helpers
 * fill single records with fixed defaults, and first_example assembles them into a pool of two
 * designs, whose value lists follow the order of the declared variables, evaluations and
 * constraints.
 */
#pragma once
// Small pools for the conversion tests, built in code.
#include <string>
#include <vector>

#include "tulmex_ombrel/integrations/tulmex_bridge.hpp"

namespace pool_builders {

using namespace ombrel::integrations;
using ombrel::models::Matrix;

inline DesignVariable dv(std::string name, Number lower, Number upper, Number dbid = 0) {
    return DesignVariable{true, dbid, lower, std::move(name), upper};
}
inline Evaluation ev(std::string name, bool objective, Number dbid = 0) {
    return Evaluation{dbid, std::move(name), objective};
}
inline Constraint con(std::string name, Number dbid = 0) {
    return Constraint{"<=", true, dbid, std::move(name)};
}
inline Design design(Number dbid, std::vector<Number> variables, std::vector<Number> evaluations,
                     std::vector<double> monitors) {
    Design d;
    d.dbid = dbid;
    d.design_variables = std::move(variables);
    d.evaluations = std::move(evaluations);
    // The limit is 1.0 and the state reads "satisfied" whatever the monitor, so a 1.2 goes in with
    // a state that contradicts it.
    for (double m : monitors) d.constraints.push_back(ConstraintValue{1.0, m, "satisfied"});
    d.name = "D";
    d.runid = 1;
    d.state = "completed";
    return d;
}

// Design variables a and b, evaluations c (an objective) and d, one constraint named d.
inline DesignsOfRun first_example() {
    DesignsOfRun pool;
    pool.design_variables = {dv("a", 0, 10, 11), dv("b", -1.5, 2.5, 12)};
    pool.evaluations = {ev("c", true, 21), ev("d", true, 22)};
    pool.constraints = {con("d", 31)};
    pool.designs = {design(101, {0.5, 1.5}, {10, 20}, {0.7}),
                    design(102, {0.25, 2.0}, {11, 21}, {1.2})};
    return pool;
}

// Copies cols() doubles from the row's first address, which needs the elements of a row to lie
// side by side, as in row-major storage.
inline std::vector<double> row(const Matrix& m, Eigen::Index r) {
    return std::vector<double>(m.row(r).data(), m.row(r).data() + m.cols());
}

}  // namespace pool_builders
