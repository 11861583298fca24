#pragma once
// Design data: one row per design, column 0 the design id, every other column tied to a
// parameter of a (possibly shared) registry through column_ids.
//
// The matrix is one contiguous row-major block of doubles; the cache key hashes exactly those
// bytes. Missing values are NaN. The invariants are checked once, at construction; add_column
// and add_design keep them. Plug-ins may derive their own data-set classes: such a class
// overrides class_info() with a ClassInfo whose bases include static_class_info().
#include <Eigen/Core>
#include <boost/json/object.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/support/class_info.hpp"
#include "platform/support/clock.hpp"
#include "tulmex_ombrel/models/parameter_registry.hpp"

namespace ombrel::models {

using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ColumnIndices = std::vector<Eigen::Index>;

// The fields of a data set, in declaration order. Absent timestamps read the clock.
struct DataSetFields {
    std::string name{};
    std::optional<std::string> description{};
    std::optional<Timestamp> created_date{};
    std::optional<Timestamp> updated_date{};
    Matrix data{};
    std::vector<std::int64_t> column_ids{};
    std::shared_ptr<ParameterRegistry> registry{};
};

class DataSet {
  public:
    // Validates, in this order, each failure a ValueError with the message quoted:
    //   column ids: "Must have at least one column" | "First column must be design_id (id=0)" |
    //               "Column IDs must be unique";
    //   then "Data columns (<cols>) must match column_ids length (<n>)";
    //   a missing registry: "Data set needs a parameter registry".
    explicit DataSet(DataSetFields fields);
    DataSet(std::string name, Matrix data, std::vector<std::int64_t> column_ids,
            std::shared_ptr<ParameterRegistry> registry,
            std::optional<std::string> description = std::nullopt);

    // Builds from an array of any rank given as shape + row-major values, as array values of
    // nodes carry them. Besides the checks above, a shape that is not two-dimensional fails with
    // "Data must be a 2D array"; when the column ids fail too, both messages are reported,
    // joined by "; ", the array's first. Values that do not fill the shape are refused.
    static DataSet from_array(std::string name, std::span<const std::size_t> shape,
                              std::span<const double> values, std::vector<std::int64_t> column_ids,
                              std::shared_ptr<ParameterRegistry> registry,
                              std::optional<std::string> description = std::nullopt);

    // 0 rows, 1 column, column_ids [0], sharing `registry`.
    static DataSet create_empty(std::string name, std::shared_ptr<ParameterRegistry> registry,
                                std::optional<std::string> description = std::nullopt);

    DataSet(const DataSet&) = default;
    DataSet(DataSet&&) = default;
    DataSet& operator=(const DataSet&) = default;
    DataSet& operator=(DataSet&&) = default;
    virtual ~DataSet() = default;

    virtual const ClassInfo& class_info() const { return static_class_info(); }
    static const ClassInfo& static_class_info();  // "DataSet"

    const std::string& name() const { return name_; }
    const std::optional<std::string>& description() const { return description_; }
    Timestamp created_date() const { return created_date_; }
    Timestamp updated_date() const { return updated_date_; }
    const Matrix& data() const { return data_; }
    const std::vector<std::int64_t>& column_ids() const { return column_ids_; }
    const std::shared_ptr<ParameterRegistry>& registry() const { return registry_; }

    // Column 0 truncated toward zero. Throws ValueError for an id that is not a finite number
    // within the 64-bit range, which has no integer value.
    std::vector<std::int64_t> design_ids() const;
    Eigen::Index n_designs() const { return data_.rows(); }
    Eigen::Index n_columns() const { return data_.cols(); }

    // Ascending indices of the columns whose id (> 0) is a parameter of the given kind. A column
    // whose id the registry does not know is in none of them.
    ColumnIndices get_variable_columns() const;
    ColumnIndices get_evaluation_columns() const;
    ColumnIndices get_objective_columns() const;
    ColumnIndices get_constraint_columns() const;

    // New matrices of the selected columns in column order; n_designs x 0 when none.
    Matrix X() const;
    Matrix Y() const;
    Matrix Y_objectives() const;
    Matrix Y_constraints() const;

    // Appends a column (all NaN when `values` is absent). ValueError:
    //   "Parameter id <id> already exists in dataset" (id 0 always),
    //   "Parameter id <id> not found in registry",
    //   "Values length (<len>) must match number of designs (<n>)".
    void add_column(std::int64_t param_id,
                    std::optional<std::span<const double>> values = std::nullopt);

    // Appends a row: NaN everywhere, the design id in column 0, then each (param id, value) in
    // order written into the first column of that id; ids without a column are skipped.
    void add_design(double design_id, std::span<const std::pair<std::int64_t, double>> values);
    void add_design(double design_id,
                    std::initializer_list<std::pair<std::int64_t, double>> values) {
        add_design(design_id, std::span(values.begin(), values.size()));
    }

    // A new data set of the rows whose mask entry is true, sharing the registry, with fresh
    // timestamps. ValueError "Mask length (<len>) must match number of designs (<n>)".
    DataSet filter_designs(const std::vector<bool>& mask) const;

    // The first column with this id, in row order; id 0 gives the truncated design ids.
    // ValueError "Parameter id <id> not found in dataset".
    std::vector<double> get_parameter_values(std::int64_t param_id) const;

    // (lower, upper) per variable column: the registry's bounds when both are present, else the
    // column's non-NaN min and max, else 0.0 and 1.0.
    std::pair<std::vector<double>, std::vector<double>> get_parameter_bounds() const;

    // n_designs, n_variables, n_evaluations, n_objectives, n_constraints, complete_designs,
    // data_shape [rows, cols].
    boost::json::object summary() const;

    // The form clients receive: type, name, description, created_date, updated_date, n_designs,
    // n_columns, column_ids, data, registry {parameters: [...]}. NaN and infinities are kept.
    boost::json::object to_json() const;

    // Appends exactly json::write(to_json(), Style::compact) without building the document:
    // NaN and infinities become null.
    void append_json_text(std::string& out) const;

    // The same text in three parts, for writers that spread the rows over several pieces:
    //   head:  from the start up to and including `"data":[`
    //   rows:  rows [begin, end) of the matrix, each but row 0 after a comma
    //   tail:  from the `]` that closes the data on
    // append_json_rows reads the matrix alone, so it may run on another thread while nothing
    // replaces the matrix (data sets are read-only once they are a node's output).
    void append_json_head(std::string& out) const;
    void append_json_rows(std::string& out, Eigen::Index begin, Eigen::Index end) const;
    void append_json_tail(std::string& out) const;

    // Deterministic text covering every field, both timestamps and every matrix value included,
    // for places that need a text of the whole value (the cache key of list inputs).
    virtual std::string text_form() const;

  private:
    struct Unchecked {};
    DataSet(Unchecked, DataSetFields&& fields);

    ColumnIndices columns_where(const std::vector<std::int64_t>& ids) const;
    Matrix select_columns(const ColumnIndices& columns) const;

    std::string name_;
    std::optional<std::string> description_;
    Timestamp created_date_;
    Timestamp updated_date_;
    Matrix data_;
    std::vector<std::int64_t> column_ids_;
    std::shared_ptr<ParameterRegistry> registry_;
};

}  // namespace ombrel::models
