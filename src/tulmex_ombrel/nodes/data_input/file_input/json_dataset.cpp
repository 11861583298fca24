// The JSON form of a data set read back, with the errors naming their place.
#include "tulmex_ombrel/nodes/data_input/file_input/json_dataset.hpp"

#include <algorithm>
#include <boost/json/parser.hpp>
#include <boost/json/value.hpp>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/support/clock.hpp"
#include "platform/support/error.hpp"

namespace ombrel::nodes::file_input {
namespace bj = boost::json;
namespace {

// Parses JSON text and rebuilds a data set from it. read_json_dataset() parses and locates syntax
// errors, then dataset_from_json() walks the document through a Reader, whose checks throw with
// the path of the member at fault. The registry is read first, because parameters may get new ids
// there and column_ids must be translated before the data set is built. Row widths and the
// optional counts are checked against column_ids and data.
const char* kind_name(const bj::value& v) {
    switch (v.kind()) {
        case bj::kind::null:
            return "null";
        case bj::kind::bool_:
            return "a boolean";
        case bj::kind::int64:
        case bj::kind::uint64:
        case bj::kind::double_:
            return "a number";
        case bj::kind::string:
            return "a string";
        case bj::kind::array:
            return "an array";
        case bj::kind::object:
            return "an object";
    }
    return "a value";
}

// Reads members and reports the first one at fault, by its path.
class Reader {
  public:
    explicit Reader(std::string_view source) : src_(source) {}

    // Being noreturn, this and wrong() let the checking methods end on a failure without a return
    // value.
    [[noreturn]] void fail(const std::string& what) const { throw ValueError(src_ + ": " + what); }
    [[noreturn]] void wrong(const std::string& path, const char* expected,
                            const bj::value& got) const {
        fail(path + " must be " + expected + ", got " + kind_name(got));
    }

    // Only absence is an error here: a member that is null is returned, and the caller's type
    // check decides on it. The reference points into the document, which must outlive it.
    const bj::value& required(const bj::object& o, std::string_view key,
                              const std::string& path) const {
        const bj::value* v = o.if_contains(key);
        if (!v) fail("member " + path + " is missing");
        return *v;
    }
    const bj::array& array(const bj::value& v, const std::string& path) const {
        if (!v.is_array()) wrong(path, "an array", v);
        return v.get_array();
    }
    const bj::object& object(const bj::value& v, const std::string& path) const {
        if (!v.is_object()) wrong(path, "an object", v);
        return v.get_object();
    }
    // The parser stores a whole number as int64 when it fits and as uint64 when it is larger, so
    // both kinds are looked at. 9223372036854775808, one above the int64 maximum, is refused, and
    // so is 1.0, which is stored as a double.
    std::int64_t integer(const bj::value& v, const std::string& path) const {
        if (v.is_int64()) return v.get_int64();
        if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(v.get_uint64());
        wrong(path, "an integer", v);
    }
    // A number; null is a missing value, as writers that cannot write NaN put it.
    double number(const bj::value& v, const std::string& path) const {
        if (v.is_double()) return v.get_double();
        if (v.is_int64()) return static_cast<double>(v.get_int64());
        if (v.is_uint64()) return static_cast<double>(v.get_uint64());
        if (v.is_null()) return std::numeric_limits<double>::quiet_NaN();
        wrong(path, "a number or null", v);
    }
    // Absent and null mean the same, no value; any other kind that is not a string is an error.
    std::optional<std::string> optional_string(const bj::object& o, std::string_view key,
                                               const std::string& path) const {
        const bj::value* v = o.if_contains(key);
        if (!v || v->is_null()) return std::nullopt;
        if (!v->is_string()) wrong(path, "a string or null", *v);
        return std::string(v->get_string());
    }
    std::optional<double> optional_number(const bj::object& o, std::string_view key,
                                          const std::string& path) const {
        const bj::value* v = o.if_contains(key);
        if (!v || v->is_null()) return std::nullopt;
        if (!v->is_number()) wrong(path, "a number or null", *v);
        return v->to_number<double>();
    }
    // Unlike the optional readers, this one refuses null: a flag is true, false or absent, and
    // absent counts as false.
    bool flag(const bj::object& o, std::string_view key, const std::string& path) const {
        const bj::value* v = o.if_contains(key);
        if (!v) return false;
        if (!v->is_bool()) wrong(path, "a boolean", *v);
        return v->get_bool();
    }
    std::optional<Timestamp> timestamp(const bj::object& o, std::string_view key) const {
        const std::string path(key);
        auto text = optional_string(o, key, path);
        if (!text) return std::nullopt;
        auto t = parse_iso_text(*text);
        // Text that is present but cannot be parsed is an error and is not treated as a missing
        // date.
        if (!t) fail(path + " '" + *text + "' is not a timestamp (YYYY-MM-DDTHH:MM:SS[.ffffff])");
        return t;
    }

  private:
    std::string src_;
};

// The registry's parameters, and the id each had in the file.
struct ReadRegistry {
    std::shared_ptr<models::ParameterRegistry> registry =
        std::make_shared<models::ParameterRegistry>();
    // Needed because the registry hands out its own ids, which may differ from those in the file.
    std::unordered_map<std::int64_t, std::int64_t> new_id;  // file id -> registry id
    // Turns false as soon as one parameter gets another id than it had in the file; from then on
    // an unlisted column id can no longer be taken as it stands.
    bool ids_kept = true;
};

// Adds the parameters in file order and records for each the id it had and the id it was given. An
// error leaves nothing behind, since the registry is local until it is returned.
ReadRegistry read_registry(const Reader& r, const bj::object& doc) {
    ReadRegistry out;
    const bj::object& reg = r.object(r.required(doc, "registry", "registry"), "registry");
    const bj::array& params =
        r.array(r.required(reg, "parameters", "registry.parameters"), "registry.parameters");
    for (std::size_t i = 0; i < params.size(); ++i) {
        const std::string path = "registry.parameters[" + std::to_string(i) + "]";
        const bj::object& p = r.object(params[i], path);
        const std::int64_t id = r.integer(r.required(p, "id", path + ".id"), path + ".id");
        // Id 0 is kept for the design id column, so no parameter may claim it.
        if (id <= 0) r.fail(path + ".id must be at least 1, got " + std::to_string(id));
        const bj::value& name = r.required(p, "name", path + ".name");
        if (!name.is_string()) r.wrong(path + ".name", "a string", name);
        const bj::value& type = r.required(p, "type", path + ".type");
        if (!type.is_string()) r.wrong(path + ".type", "a string", type);
        models::ParameterType param_type{};
        try {
            param_type = models::parse_parameter_type(type.get_string());
        } catch (const ValueError& e) {
            // Reported again through the Reader, so that the message gains the source and the
            // position in the list.
            r.fail(path + ".type: " + e.what());
        }
        models::ParameterOptions o;
        o.lower_bound = r.optional_number(p, "lower_bound", path + ".lower_bound");
        o.upper_bound = r.optional_number(p, "upper_bound", path + ".upper_bound");
        o.is_objective = r.flag(p, "is_objective", path + ".is_objective");
        o.is_constraint = r.flag(p, "is_constraint", path + ".is_constraint");
        // The full record form carries these too; the data-set form leaves them out.
        o.unit = r.optional_string(p, "unit", path + ".unit");
        o.description = r.optional_string(p, "description", path + ".description");
        // Absent and null both leave the field unset; any other value must be an integer, as the
        // metadata below must be an object.
        if (const bj::value* db = p.if_contains("tulmex_dbid"); db && !db->is_null())
            o.tulmex_dbid = r.integer(*db, path + ".tulmex_dbid");
        if (const bj::value* m = p.if_contains("metadata"); m && !m->is_null())
            o.metadata = r.object(*m, path + ".metadata");
        const std::int64_t given =
            out.registry->add_parameter(std::string(name.get_string()), param_type, std::move(o));
        // emplace() leaves an existing entry alone and reports false, which is how a repeated file
        // id shows up. Accepting it would make column_ids ambiguous.
        if (!out.new_id.emplace(id, given).second)
            r.fail(path + ".id " + std::to_string(id) + " is used by an earlier parameter");
        if (given != id) out.ids_kept = false;
    }
    return out;
}

}  // namespace

models::DataSet dataset_from_json(const bj::value& document, std::string_view source,
                                  std::string name) {
    const Reader r(source);
    if (!document.is_object())
        r.fail(std::string("a data-set file holds a JSON object, got ") + kind_name(document));
    const bj::object& doc = document.get_object();
    // The member may be left out, but when present it must be exactly "DataSet". Checking it first
    // gives a clearer message than a missing registry would.
    if (const bj::value* type = doc.if_contains("type"))
        if (!type->is_string() || type->get_string() != "DataSet")
            r.fail("member type must be \"DataSet\": the file does not hold a data set");

    ReadRegistry reg = read_registry(r, doc);

    const bj::array& ids = r.array(r.required(doc, "column_ids", "column_ids"), "column_ids");
    std::vector<std::int64_t> column_ids;
    column_ids.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string path = "column_ids[" + std::to_string(i) + "]";
        std::int64_t id = r.integer(ids[i], path);
        // Id 0, the design id column, passes unchanged, as it is not a parameter.
        if (id != 0) {
            auto it = reg.new_id.find(id);
            if (it != reg.new_id.end())
                id = it->second;
            else if (!reg.ids_kept)
                r.fail(path + " is " + std::to_string(id) +
                       ", which registry.parameters does not list; it cannot be renumbered");
        }
        column_ids.push_back(id);
    }

    const bj::array& rows = r.array(r.required(doc, "data", "data"), "data");
    const std::size_t width = column_ids.size();
    // Sized before the rows are seen; the loops below fill every cell, because each row must have
    // exactly width values.
    models::Matrix data(static_cast<Eigen::Index>(rows.size()), static_cast<Eigen::Index>(width));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string path = "data[" + std::to_string(i) + "]";
        const bj::array& row = r.array(rows[i], path);
        // Must stay ahead of the cell loop, which indexes the row up to width.
        if (row.size() != width)
            r.fail(path + " has " + std::to_string(row.size()) + " values, expected " +
                   std::to_string(width) + " as column_ids has");
        for (std::size_t c = 0; c < width; ++c) {
            const bj::value& v = row[c];
            // The path of a cell is built only for a message: most files have millions.
            data(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(c)) =
                v.is_number() || v.is_null() ? r.number(v, {})
                                             : r.number(v, path + "[" + std::to_string(c) + "]");
        }
    }
    // The counts are redundant, so a file may omit them, but one that disagrees with the data is
    // refused, which catches a file that was cut or edited by hand.
    auto check_count = [&](std::string_view key, std::size_t actual, const char* what) {
        if (const bj::value* v = doc.if_contains(key)) {
            const std::int64_t n = r.integer(*v, std::string(key));
            // The negative test comes first: -1 cast to size_t would become a huge number and not
            // a sensible count.
            if (n < 0 || static_cast<std::size_t>(n) != actual)
                r.fail(std::string(key) + " is " + std::to_string(n) + " but data has " +
                       std::to_string(actual) + " " + what);
        }
    };
    check_count("n_designs", rows.size(), "rows");
    check_count("n_columns", width, "columns");

    models::DataSetFields fields;
    // The name comes from the caller; no name is read from the document.
    fields.name = std::move(name);
    fields.description = r.optional_string(doc, "description", "description");
    fields.created_date = r.timestamp(doc, "created_date");
    fields.updated_date = r.timestamp(doc, "updated_date");
    fields.data = std::move(data);
    fields.column_ids = std::move(column_ids);
    fields.registry = std::move(reg.registry);
    // The try holds only the constructor, whose message does not pass through the Reader
    // otherwise. Errors from r.fail() already carry the source and would get it twice.
    try {
        return models::DataSet(std::move(fields));
    } catch (const ValueError& e) {
        r.fail(e.what());
    }
}

models::DataSet read_json_dataset(std::string_view text, std::string_view source,
                                  std::string name) {
    bj::parser parser;
    boost::system::error_code ec;
    const std::size_t consumed = parser.write(text.data(), text.size(), ec);
    if (ec) {
        // Kept within the text, so the loop below cannot read past its end.
        const std::size_t at = std::min(consumed, text.size());
        std::size_t line = 1, line_start = 0;
        for (std::size_t i = 0; i < at; ++i)
            if (text[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        const std::size_t column = at - line_start + 1;
        throw ValueError(std::string(source) + ": line " + std::to_string(line) + ", column " +
                         std::to_string(column) + ": invalid JSON (" + ec.message() + ")");
    }
    // release() needs a completely parsed document, which the check of ec above ensures.
    return dataset_from_json(parser.release(), source, std::move(name));
}

}  // namespace ombrel::nodes::file_input
