/*
 * Turns literal lists into data sets and matrices for the join tests, and reads results back in a
 * form that is easy to compare. A column list supplies names, types and options, from which make()
 * builds a new registry per data set, so that inputs share no parameters. Comparison treats two
 * NaN cells as equal, because NaN marks missing values in these tests.
 */
#pragma once
// Small data sets for the join tests: named columns of given types, rows of values.
#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::nodes::join_dataset::testing {

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Describes one column after the design id; a column given by name alone is an evaluation.
struct Column {
    std::string name;
    models::ParameterType type = models::ParameterType::EVALUATION;
    models::ParameterOptions options{};
};
inline Column var(std::string name, models::ParameterOptions o = {}) {
    return {std::move(name), models::ParameterType::DESIGN_VARIABLE, std::move(o)};
}
inline Column eval(std::string name, models::ParameterOptions o = {}) {
    return {std::move(name), models::ParameterType::EVALUATION, std::move(o)};
}

// Rows hold the design id first, then one value per column.
inline std::shared_ptr<const models::DataSet> make(
    const std::string& name, const std::vector<Column>& columns,
    std::initializer_list<std::initializer_list<double>> rows) {
    auto reg = std::make_shared<models::ParameterRegistry>();
    // Id 0 is the design id column, which has no registry entry. The others take the ids the
    // registry hands out, so ids and matrix columns stay in step.
    std::vector<std::int64_t> ids{0};
    for (const Column& c : columns) ids.push_back(reg->add_parameter(c.name, c.type, c.options));
    // Rows must hold exactly ids.size() values, the design id included. Eigen does not initialise
    // the matrix, so a shorter row would leave arbitrary values behind.
    models::Matrix m(static_cast<Eigen::Index>(rows.size()), static_cast<Eigen::Index>(ids.size()));
    Eigen::Index r = 0;
    for (const auto& row : rows) {
        Eigen::Index c = 0;
        for (double v : row) m(r, c++) = v;
        ++r;
    }
    return std::make_shared<const models::DataSet>(name, m, ids, reg);
}

// Matrices equal with NaN equal to NaN.
inline bool same_values(const models::Matrix& a, const models::Matrix& b) {
    // The loop indexes both buffers by a's size, so unequal shapes have to be turned away first.
    if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
    for (Eigen::Index i = 0; i < a.size(); ++i) {
        // Both matrices have the same type and so the same storage order; index i is the same cell
        // in each.
        const double x = a.data()[i], y = b.data()[i];
        if (!(x == y || (std::isnan(x) && std::isnan(y)))) return false;
    }
    return true;
}

inline models::Matrix matrix(std::initializer_list<std::initializer_list<double>> rows) {
    // The first row sets the width, and an empty list gives a 0 by 0 matrix.
    const auto cols = rows.size() ? rows.begin()->size() : 0;
    models::Matrix m(static_cast<Eigen::Index>(rows.size()), static_cast<Eigen::Index>(cols));
    Eigen::Index r = 0;
    for (const auto& row : rows) {
        Eigen::Index c = 0;
        for (double v : row) m(r, c++) = v;
        ++r;
    }
    return m;
}

// "name:type" of every parameter of the registry, in order.
inline std::vector<std::string> parameter_names(const models::DataSet& ds) {
    std::vector<std::string> out;
    // Walks the registry and not the columns, so the design id is not listed.
    for (const auto& e : ds.registry()->parameters())
        out.push_back(e.parameter->name + ":" + std::string(models::to_string(e.parameter->type)));
    return out;
}

}  // namespace ombrel::nodes::join_dataset::testing
