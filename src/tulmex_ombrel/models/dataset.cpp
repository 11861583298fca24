// The data set: construction with its checks, columns by role, selections and added columns.
#include "tulmex_ombrel/models/dataset.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "platform/support/error.hpp"

namespace ombrel::models {
namespace {

// Holds a table of designs, one row each, beside a list of ids telling which parameter a column
// holds; column 0 carries the design ids. Construction checks ids, width and registry, and the
// methods that add data replace the matrix by a larger copy, so that column_ids_[j] describes
// column j of data_. Role queries ask the shared registry on every call and return matrix
// positions, which select_columns turns into copies. No role is cached here.
std::optional<std::string> column_ids_error(const std::vector<std::int64_t>& ids) {
    // Has to come first, since front() on an empty vector is undefined.
    if (ids.empty()) return "Must have at least one column";
    if (ids.front() != 0) return "First column must be design_id (id=0)";
    std::unordered_set<std::int64_t> seen;
    seen.reserve(ids.size());
    // insert reports false for an id already seen: {0, 4, 4} fails at the second 4.
    for (auto id : ids)
        if (!seen.insert(id).second) return "Column IDs must be unique";
    return std::nullopt;
}

// Stops at the first problem. The methods below rely on these checks: they dereference registry_
// and read column 0 without testing again.
void check_fields(const Matrix& data, const std::vector<std::int64_t>& column_ids,
                  const std::shared_ptr<ParameterRegistry>& registry) {
    if (auto e = column_ids_error(column_ids)) throw ValueError(*e);
    if (static_cast<std::size_t>(data.cols()) != column_ids.size())
        throw ValueError("Data columns (" + std::to_string(data.cols()) +
                         ") must match column_ids length (" + std::to_string(column_ids.size()) +
                         ")");
    if (!registry) throw ValueError("Data set needs a parameter registry");
}

}  // namespace

// Trusts its caller to have checked the fields. When both dates are absent, each comes from its
// own call of now(), so they can differ slightly.
DataSet::DataSet(Unchecked, DataSetFields&& f)
    : name_(std::move(f.name)),
      description_(std::move(f.description)),
      created_date_(f.created_date ? *f.created_date : now()),
      updated_date_(f.updated_date ? *f.updated_date : now()),
      data_(std::move(f.data)),
      column_ids_(std::move(f.column_ids)),
      registry_(std::move(f.registry)) {}

// The comma expression runs the checks while the arguments are formed. std::move is only a cast
// and the target constructor starts moving members after both arguments exist, so the checks see
// intact fields in whichever order the arguments are evaluated.
DataSet::DataSet(DataSetFields fields)
    : DataSet((check_fields(fields.data, fields.column_ids, fields.registry), Unchecked{}),
              std::move(fields)) {}

// Leaves both dates unset, so they are filled with the current time.
DataSet::DataSet(std::string name, Matrix data, std::vector<std::int64_t> column_ids,
                 std::shared_ptr<ParameterRegistry> registry,
                 std::optional<std::string> description)
    : DataSet(DataSetFields{.name = std::move(name),
                            .description = std::move(description),
                            .data = std::move(data),
                            .column_ids = std::move(column_ids),
                            .registry = std::move(registry)}) {}

DataSet DataSet::from_array(std::string name, std::span<const std::size_t> shape,
                            std::span<const double> values, std::vector<std::int64_t> column_ids,
                            std::shared_ptr<ParameterRegistry> registry,
                            std::optional<std::string> description) {
    // Shape and id problems are gathered and reported together, e.g. "Data must be a 2D array;
    // Column IDs must be unique".
    std::vector<std::string> errors;
    if (shape.size() != 2) errors.emplace_back("Data must be a 2D array");
    if (auto e = column_ids_error(column_ids)) errors.push_back(*e);
    // Must throw before the size check, which reads shape[0] and shape[1] and needs both to exist.
    if (!errors.empty()) {
        std::string message = errors.front();
        for (std::size_t i = 1; i < errors.size(); ++i) message += "; " + errors[i];
        throw ValueError(message);
    }
    // Divides because the product could wrap: shape (2^63, 2) with no values multiplies to 0 and
    // would seem to fit, but 2^63 > 0 / 2 exposes it. With zero columns the division is skipped
    // and the product 0 demands an empty `values`.
    bool overflows = shape[1] != 0 && shape[0] > values.size() / shape[1];
    if (overflows || shape[0] * shape[1] != values.size())
        throw ValueError("Data size (" + std::to_string(values.size()) + ") does not fill shape (" +
                         std::to_string(shape[0]) + ", " + std::to_string(shape[1]) + ")");
    // Map only views `values`, in the storage order of Matrix; the assignment copies them, so the
    // caller's buffer may go afterwards.
    Matrix data = Eigen::Map<const Matrix>(values.data(), static_cast<Eigen::Index>(shape[0]),
                                           static_cast<Eigen::Index>(shape[1]));
    return DataSet(std::move(name), std::move(data), std::move(column_ids), std::move(registry),
                   std::move(description));
}

// No rows but one column, because the width must match the single id 0.
DataSet DataSet::create_empty(std::string name, std::shared_ptr<ParameterRegistry> registry,
                              std::optional<std::string> description) {
    return DataSet(std::move(name), Matrix(0, 1), {0}, std::move(registry), std::move(description));
}

const ClassInfo& DataSet::static_class_info() {
    static const ClassInfo info("DataSet");
    return info;
}

std::vector<std::int64_t> DataSet::design_ids() const {
    // Converting a NaN, an infinity or an out-of-range double to an integer is undefined.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    std::vector<std::int64_t> ids(static_cast<std::size_t>(data_.rows()));
    for (Eigen::Index r = 0; r < data_.rows(); ++r) {
        double v = data_(r, 0);
        // Phrased as "not in range" because NaN fails both comparisons. -2^63 itself is an int64
        // while 2^63 is not, hence >= on one side and < on the other. The test is on the truncated
        // value, as the cast below drops the fraction: 7.9 gives 7.
        if (!(std::trunc(v) >= -kLimit && std::trunc(v) < kLimit))
            throw ValueError("Design id in row " + std::to_string(r) +
                             " is not a finite 64-bit integer");
        ids[static_cast<std::size_t>(r)] = static_cast<std::int64_t>(v);
    }
    return ids;
}

// Returns positions in the matrix, not ids: with column ids {0, 5, 7}, where only 7 is a variable,
// the result is {2}. Ids of 0 or less are left out before the registry is asked.
ColumnIndices DataSet::get_variable_columns() const {
    ColumnIndices cols;
    for (std::size_t j = 0; j < column_ids_.size(); ++j)
        if (column_ids_[j] > 0 && registry_->is_variable(column_ids_[j]))
            cols.push_back(static_cast<Eigen::Index>(j));
    return cols;
}

ColumnIndices DataSet::get_evaluation_columns() const {
    ColumnIndices cols;
    for (std::size_t j = 0; j < column_ids_.size(); ++j)
        if (column_ids_[j] > 0 && registry_->is_evaluation(column_ids_[j]))
            cols.push_back(static_cast<Eigen::Index>(j));
    return cols;
}

// The result follows the order of the columns, not that of `ids`: for columns {0, 4, 9} and ids
// {9, 4} it is {1, 2}. Ids without a column here are passed over silently.
ColumnIndices DataSet::columns_where(const std::vector<std::int64_t>& ids) const {
    std::unordered_set<std::int64_t> wanted(ids.begin(), ids.end());
    ColumnIndices cols;
    for (std::size_t j = 0; j < column_ids_.size(); ++j)
        if (column_ids_[j] > 0 && wanted.count(column_ids_[j]))
            cols.push_back(static_cast<Eigen::Index>(j));
    return cols;
}

ColumnIndices DataSet::get_objective_columns() const {
    return columns_where(registry_->get_objective_ids());
}

ColumnIndices DataSet::get_constraint_columns() const {
    return columns_where(registry_->get_constraint_ids());
}

// The result is a copy with its columns in the order of `columns`; an empty list gives a matrix
// with all rows and no columns. Positions must be valid for data_.
Matrix DataSet::select_columns(const ColumnIndices& columns) const {
    Matrix out(data_.rows(), static_cast<Eigen::Index>(columns.size()));
    for (std::size_t j = 0; j < columns.size(); ++j)
        out.col(static_cast<Eigen::Index>(j)) = data_.col(columns[j]);
    return out;
}

// Column j belongs to get_variable_columns()[j]. get_parameter_bounds walks the same list, so its
// j-th bounds fit this column. The matrix is built anew on each call.
Matrix DataSet::X() const {
    return select_columns(get_variable_columns());
}
Matrix DataSet::Y() const {
    return select_columns(get_evaluation_columns());
}
Matrix DataSet::Y_objectives() const {
    return select_columns(get_objective_columns());
}
Matrix DataSet::Y_constraints() const {
    return select_columns(get_constraint_columns());
}

// All checks come before the first change, so a refused column leaves the data set as it was. Id 0
// is refused as a duplicate, since the design id column is already there.
void DataSet::add_column(std::int64_t param_id, std::optional<std::span<const double>> values) {
    if (std::find(column_ids_.begin(), column_ids_.end(), param_id) != column_ids_.end())
        throw ValueError("Parameter id " + std::to_string(param_id) + " already exists in dataset");
    if (registry_->get_parameter(param_id) == nullptr)
        throw ValueError("Parameter id " + std::to_string(param_id) + " not found in registry");
    if (values && static_cast<Eigen::Index>(values->size()) != data_.rows())
        throw ValueError("Values length (" + std::to_string(values->size()) +
                         ") must match number of designs (" + std::to_string(data_.rows()) + ")");
    // Filled separately and then moved in, because a plain resize of an Eigen matrix does not keep
    // its contents.
    Matrix grown(data_.rows(), data_.cols() + 1);
    grown.leftCols(data_.cols()) = data_;
    if (values)
        grown.col(data_.cols()) = Eigen::Map<const Eigen::VectorXd>(values->data(), data_.rows());
    else
        grown.col(data_.cols()).setConstant(std::numeric_limits<double>::quiet_NaN());
    data_ = std::move(grown);
    // Appending puts the id at the index of the new last column, which keeps ids and columns
    // aligned.
    column_ids_.push_back(param_id);
    updated_date_ = now();
}

void DataSet::add_design(double design_id,
                         std::span<const std::pair<std::int64_t, double>> values) {
    if (column_ids_.empty() || column_ids_.front() != 0)
        throw ValueError("Dataset must have design_id as first column");
    // Starts as all NaN, so parameters that `values` does not mention count as missing. For
    // columns {0, 4, 9} and values {4: 1.5, 7: 2.0} the row is (design_id, 1.5, NaN); 7 has no
    // column and is ignored.
    Eigen::RowVectorXd row =
        Eigen::RowVectorXd::Constant(data_.cols(), std::numeric_limits<double>::quiet_NaN());
    row(0) = design_id;
    // Later entries overwrite earlier ones with the same id, and an entry for id 0 replaces
    // design_id.
    for (const auto& [param_id, value] : values) {
        auto it = std::find(column_ids_.begin(), column_ids_.end(), param_id);
        if (it != column_ids_.end()) row(it - column_ids_.begin()) = value;
    }
    Matrix grown(data_.rows() + 1, data_.cols());
    grown.topRows(data_.rows()) = data_;
    grown.row(data_.rows()) = row;
    data_ = std::move(grown);
    updated_date_ = now();
}

DataSet DataSet::filter_designs(const std::vector<bool>& mask) const {
    if (static_cast<Eigen::Index>(mask.size()) != data_.rows())
        throw ValueError("Mask length (" + std::to_string(mask.size()) +
                         ") must match number of designs (" + std::to_string(data_.rows()) + ")");
    // Counted first so that the matrix is allocated once at its final size. A mask without a true
    // value gives zero rows but keeps the columns.
    Eigen::Index kept = std::count(mask.begin(), mask.end(), true);
    Matrix rows(kept, data_.cols());
    Eigen::Index out = 0;
    for (Eigen::Index r = 0; r < data_.rows(); ++r)
        if (mask[static_cast<std::size_t>(r)]) rows.row(out++) = data_.row(r);
    // The copy shares the registry with this data set and gets fresh dates; this data set is
    // unchanged.
    return DataSet(name_, std::move(rows), column_ids_, registry_, description_);
}

std::vector<double> DataSet::get_parameter_values(std::int64_t param_id) const {
    auto it = std::find(column_ids_.begin(), column_ids_.end(), param_id);
    if (it == column_ids_.end())
        throw ValueError("Parameter id " + std::to_string(param_id) + " not found in dataset");
    Eigen::Index col = it - column_ids_.begin();
    std::vector<double> values(static_cast<std::size_t>(data_.rows()));
    for (Eigen::Index r = 0; r < data_.rows(); ++r) {
        double v = data_(r, col);
        // Design ids are cut to whole numbers as in design_ids(), but stay doubles, so a NaN
        // passes through here instead of throwing.
        values[static_cast<std::size_t>(r)] = param_id == 0 ? std::trunc(v) : v;
    }
    return values;
}

std::pair<std::vector<double>, std::vector<double>> DataSet::get_parameter_bounds() const {
    std::vector<double> lower, upper;
    for (Eigen::Index col : get_variable_columns()) {
        const Parameter* p = registry_->get_parameter(column_ids_[static_cast<std::size_t>(col)]);
        // Declared bounds count only as a pair. With just a lower bound of 0 declared and data
        // from 2 to 5, the result is 2 and 5.
        if (p->lower_bound && p->upper_bound) {
            lower.push_back(*p->lower_bound);
            upper.push_back(*p->upper_bound);
            continue;
        }
        // Starting from the reversed infinities lets the first number replace both limits.
        double lo = std::numeric_limits<double>::infinity();
        double hi = -lo;
        bool any = false;
        for (Eigen::Index r = 0; r < data_.rows(); ++r) {
            double v = data_(r, col);
            if (std::isnan(v)) continue;
            any = true;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        // A column without any number gets 0 to 1. One that holds a single repeated value, say 3,
        // gets 3 and 3, an interval of no width.
        lower.push_back(any ? lo : 0.0);
        upper.push_back(any ? hi : 1.0);
    }
    return {std::move(lower), std::move(upper)};
}

// A design is complete when no cell of its row is NaN, the design id included. Each role is
// counted by its own query, so a column can count under more than one and the counts need not add
// up to the width.
boost::json::object DataSet::summary() const {
    std::int64_t complete = 0;
    for (Eigen::Index r = 0; r < data_.rows(); ++r)
        if (!data_.row(r).array().isNaN().any()) ++complete;
    boost::json::object o;
    o.reserve(7);
    o.emplace("n_designs", data_.rows());
    auto count = [](const ColumnIndices& c) { return static_cast<std::int64_t>(c.size()); };
    o.emplace("n_variables", count(get_variable_columns()));
    o.emplace("n_evaluations", count(get_evaluation_columns()));
    o.emplace("n_objectives", count(get_objective_columns()));
    o.emplace("n_constraints", count(get_constraint_columns()));
    o.emplace("complete_designs", complete);
    o.emplace("data_shape", boost::json::array{data_.rows(), data_.cols()});
    return o;
}

}  // namespace ombrel::models
