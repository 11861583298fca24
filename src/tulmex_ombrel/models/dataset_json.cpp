// The JSON form of a data set, its direct text writer and its text form.
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/json/float_text.hpp"
#include "platform/json/text.hpp"
#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::models {
namespace {

// Turns a data set into JSON or text along three paths. to_json builds a document tree;
// append_json_text writes the compact text of that tree straight into a string through the head,
// rows and tail writers; text_form writes a separate, fuller text. Keys and their order are
// spelled out once in the tree builder and again in the direct writers, so a field changed in one
// must change in the other. The registry is read without a null check, relying on the constructor
// to refuse a missing one.
boost::json::value optional_number(const std::optional<double>& d) {
    return d ? boost::json::value(*d) : boost::json::value(nullptr);
}

// to_chars adds no terminator, so the length comes from its end pointer. The longest 64-bit value,
// -9223372036854775808, takes 20 characters, so the buffer always suffices and the error code is
// not checked.
void append_int(std::string& out, std::int64_t i) {
    char buf[24];
    out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, i).ptr - buf));
}

// A number as the compact writer writes it: NaN and the infinities as null.
void append_number(std::string& out, double d) {
    if (std::isfinite(d))
        json::append_double(out, d);
    else
        out += "null";
}

// The compact writer's text of x, written straight to `p` (room for json::MAX_DOUBLE_TEXT);
// returns the end.
char* write_number(char* p, double x) {
    if (std::isfinite(x)) return json::write_double(p, x);
    std::memcpy(p, "null", 4);
    return p + 4;
}

// An absent bound and a non-finite one both come out as null, so the text does not tell them
// apart.
void append_optional_number(std::string& out, const std::optional<double>& d) {
    if (d)
        append_number(out, *d);
    else
        out += "null";
}

}  // namespace

// A Boost.JSON object keeps insertion order, so the order of the emplace calls decides the order
// of the keys in the written text.
boost::json::object DataSet::to_json() const {
    boost::json::object o;
    o.reserve(10);
    o.emplace("type", "DataSet");
    o.emplace("name", name_);
    o.emplace("description",
              description_ ? boost::json::value(*description_) : boost::json::value(nullptr));
    o.emplace("created_date", iso_text(created_date_));
    o.emplace("updated_date", iso_text(updated_date_));
    o.emplace("n_designs", static_cast<std::int64_t>(data_.rows()));
    o.emplace("n_columns", static_cast<std::int64_t>(data_.cols()));
    boost::json::array ids;
    ids.reserve(column_ids_.size());
    for (auto id : column_ids_) ids.emplace_back(id);
    o.emplace("column_ids", std::move(ids));
    boost::json::array rows;
    rows.reserve(static_cast<std::size_t>(data_.rows()));
    for (Eigen::Index r = 0; r < data_.rows(); ++r) {
        boost::json::array row;
        row.reserve(static_cast<std::size_t>(data_.cols()));
        for (Eigen::Index c = 0; c < data_.cols(); ++c) row.emplace_back(data_(r, c));
        rows.emplace_back(std::move(row));
    }
    o.emplace("data", std::move(rows));
    boost::json::array params;
    params.reserve(registry_->size());
    // Clients get the id and six fields of each parameter; unit, description, metadata and
    // tulmex_dbid appear only in text_form.
    for (const auto& [id, p] : registry_->parameters()) {
        boost::json::object po;
        po.reserve(7);
        po.emplace("id", id);
        po.emplace("name", p->name);
        po.emplace("type", to_string(p->type));
        po.emplace("lower_bound", optional_number(p->lower_bound));
        po.emplace("upper_bound", optional_number(p->upper_bound));
        po.emplace("is_objective", p->is_objective);
        po.emplace("is_constraint", p->is_constraint);
        params.emplace_back(std::move(po));
    }
    o.emplace("registry", boost::json::object{{"parameters", std::move(params)}});
    return o;
}

void DataSet::append_json_text(std::string& out) const {
    // Most values take well under 24 characters; one reservation spares the regrowth copies.
    out.reserve(out.size() + 256 + static_cast<std::size_t>(data_.size()) * 24);
    // The head leaves the data array open and the tail starts with its closing bracket, so the
    // parts form valid JSON only in this order.
    append_json_head(out);
    append_json_rows(out, 0, data_.rows());
    append_json_tail(out);
}

void DataSet::append_json_head(std::string& out) const {
    out += R"({"type":"DataSet","name":)";
    json::append_string(out, name_, false);
    out += R"(,"description":)";
    if (description_)
        json::append_string(out, *description_, false);
    else
        out += "null";
    out += R"(,"created_date":)";
    json::append_string(out, iso_text(created_date_), false);
    out += R"(,"updated_date":)";
    json::append_string(out, iso_text(updated_date_), false);
    out += R"(,"n_designs":)";
    append_int(out, data_.rows());
    out += R"(,"n_columns":)";
    append_int(out, data_.cols());
    out += R"(,"column_ids":[)";
    for (std::size_t i = 0; i < column_ids_.size(); ++i) {
        if (i) out += ',';
        append_int(out, column_ids_[i]);
    }
    out += R"(],"data":[)";
}

void DataSet::append_json_rows(std::string& out, Eigen::Index begin, Eigen::Index end) const {
    const Eigen::Index cols = data_.cols();
    // Row `begin` starts begin * cols values into the block: with 3 columns, row 2 starts at value
    // 6. The pointer then runs on across row ends without a reset, which relies on row-major
    // storage.
    const double* v = data_.data() + begin * cols;
    // Sized for the longest possible row, because the loop writes without bounds checks: each
    // value gets its longest text plus a comma, and the extra 4 covers the leading comma and the
    // two brackets.
    std::vector<char> row(static_cast<std::size_t>(cols) * (json::MAX_DOUBLE_TEXT + 1) + 4);
    for (Eigen::Index r = begin; r < end; ++r) {
        char* p = row.data();
        // Tests the row's number in the matrix, not its place in this call, so the pieces for rows
        // [0, 2) and [2, 4) join directly: the second one opens with the comma before row 2.
        if (r) *p++ = ',';
        *p++ = '[';
        for (Eigen::Index c = 0; c < cols; ++c) {
            if (c) *p++ = ',';
            p = write_number(p, *v++);
        }
        *p++ = ']';
        out.append(row.data(), static_cast<std::size_t>(p - row.data()));
    }
}

void DataSet::append_json_tail(std::string& out) const {
    out += R"(],"registry":{"parameters":[)";
    bool first = true;
    for (const auto& [id, p] : registry_->parameters()) {
        out += first ? R"({"id":)" : R"(,{"id":)";
        first = false;
        append_int(out, id);
        out += R"(,"name":)";
        json::append_string(out, p->name, false);
        // The type's quotes sit in the surrounding literals because both type names are plain
        // words that need no escaping.
        out += R"(,"type":")";
        out += to_string(p->type);
        out += R"(","lower_bound":)";
        append_optional_number(out, p->lower_bound);
        out += R"(,"upper_bound":)";
        append_optional_number(out, p->upper_bound);
        out += R"(,"is_objective":)";
        out += p->is_objective ? "true" : "false";
        out += R"(,"is_constraint":)";
        out += p->is_constraint ? "true" : "false";
        out += '}';
    }
    out += "]}}";
}

std::string DataSet::text_form() const {
    // class_info() is virtual, so a derived class's text starts with its own name and differs from
    // that of a plain data set with equal fields.
    std::string out = class_info().name();
    out += "(name=";
    json::append_string(out, name_, true);
    out += ", description=";
    if (description_)
        json::append_string(out, *description_, true);
    else
        out += "null";
    out += ", created_date=" + iso_text(created_date_);
    out += ", updated_date=" + iso_text(updated_date_);
    out += ", shape=(" + std::to_string(data_.rows()) + ", " + std::to_string(data_.cols()) + ")";
    out += ", column_ids=[";
    for (std::size_t i = 0; i < column_ids_.size(); ++i) {
        if (i) out += ", ";
        append_int(out, column_ids_[i]);
    }
    out += "], data=[";
    for (Eigen::Index r = 0; r < data_.rows(); ++r) {
        out += r ? ", [" : "[";
        for (Eigen::Index c = 0; c < data_.cols(); ++c) {
            if (c) out += ", ";
            json::append_double(out, data_(r, c));  // NaN and infinities by name
        }
        out += ']';
    }
    // Every field of every record, not just the display text, so that edits to unit or
    // metadata change the text too.
    out += "], registry=[";
    bool first = true;
    for (const auto& [id, p] : registry_->parameters()) {
        if (!first) out += ", ";
        first = false;
        append_int(out, id);
        out += ": ";
        json::write_to(out, p->to_json(), json::Style::canonical);
    }
    out += "])";
    return out;
}

}  // namespace ombrel::models
