/*
 * Turns node output maps and single data sets into bytes and back. Encoding runs back to front:
 * the Encoder writes the values into a body and numbers the parameter registries it meets, then
 * assemble puts the format byte and the registry table ahead of that body. Decoding goes straight
 * through: open checks the format byte, the Decoder's constructor reads the table, and the values
 * follow from the same reader. The bytes carry no field names, so each write function and its read
 * counterpart must keep the same order of fields, and a change to one needs the same change to the
 * other.
 */
#include "tulmex_ombrel/storage/value_codec.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstring>
#include <unordered_map>

#include "platform/support/byte_codec.hpp"
#include "platform/support/error.hpp"
#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::storage {

namespace {

using models::DataSet;
using models::Parameter;
using models::ParameterRegistry;
using nodes::Value;
using nodes::ValueKind;

// The first byte of every stored form; a later layout gets another.
constexpr std::uint8_t FORMAT = 1;

// Gives the raw tick count, which timestamp() below reads back as microseconds, so the pair relies
// on Timestamp ticking in microseconds.
std::int64_t micros(Timestamp t) {
    return t.time_since_epoch().count();
}

Timestamp timestamp(std::int64_t micros) {
    return Timestamp(std::chrono::microseconds(micros));
}

// Compares class descriptors by address, so a data set of a derived class with its own descriptor
// does not pass; written as a plain DataSet it would lose its class.
bool is_plain_dataset(const DataSet& dataset) {
    return &dataset.class_info() == &DataSet::static_class_info();
}

// Recurses through lists and maps, so one unstorable item at any depth rejects the whole value: a
// list holding 1 and a map with a plug-in object inside gives false. The answers must agree with
// the cases in which Encoder::value throws.
bool storable(const Value& value) {
    switch (value.kind()) {
        case ValueKind::LIST:
            for (const auto& item : value.as_list())
                if (!storable(item)) return false;
            return true;
        case ValueKind::MAP:
            for (const auto& [key, item] : value.as_map())
                if (!storable(item)) return false;
            return true;
        case ValueKind::DATASET:
            return is_plain_dataset(*value.as_dataset());
        case ValueKind::OBJECT:
            return false;
        // A kind added to ValueKind counts as storable here until it gets its own case. It needs a
        // case in Encoder::value too, or only its tag would be written.
        default:
            return true;
    }
}

// A presence byte comes first, so an absent text (0) stays distinct from an empty one (1, then a
// text of no characters).
void write_optional(ByteWriter& out, const std::optional<std::string>& text) {
    out.byte(text ? 1 : 0);
    if (text) out.text(*text);
}

void write_optional(ByteWriter& out, const std::optional<double>& number) {
    out.byte(number ? 1 : 0);
    if (number) out.float64(*number);
}

std::optional<std::string> read_optional_text(ByteReader& in) {
    if (!in.byte()) return std::nullopt;
    return in.text();
}

std::optional<double> read_optional_float(ByteReader& in) {
    if (!in.byte()) return std::nullopt;
    return in.float64();
}

// The order of these writes is the layout that read_parameter follows. The two optional numbers
// and two optional texts in the middle look alike in the bytes, so swapping a pair on one side
// would read back without an error but in the wrong fields.
void write_parameter(ByteWriter& out, const Parameter& p) {
    out.byte(p.tulmex_dbid ? 1 : 0);
    if (p.tulmex_dbid) out.signed_int(*p.tulmex_dbid);
    out.text(p.name);
    // One byte tells two types apart: 1 is EVALUATION, and 0 reads back as DESIGN_VARIABLE. A
    // third type would need a number of its own on both sides.
    out.byte(p.type == models::ParameterType::EVALUATION ? 1 : 0);
    write_optional(out, p.lower_bound);
    write_optional(out, p.upper_bound);
    write_optional(out, p.unit);
    write_optional(out, p.description);
    out.byte(p.is_objective ? 1 : 0);
    out.byte(p.is_constraint ? 1 : 0);
    out.text(boost::json::serialize(p.metadata));
}

Parameter read_parameter(ByteReader& in) {
    Parameter p;
    if (in.byte()) p.tulmex_dbid = in.signed_int();
    p.name = in.text();
    p.type = in.byte() ? models::ParameterType::EVALUATION : models::ParameterType::DESIGN_VARIABLE;
    p.lower_bound = read_optional_float(in);
    p.upper_bound = read_optional_float(in);
    p.unit = read_optional_text(in);
    p.description = read_optional_text(in);
    p.is_objective = in.byte() != 0;
    p.is_constraint = in.byte() != 0;
    const boost::json::value metadata = boost::json::parse(in.text());
    // Text can be valid JSON and still be a list or a number, which has no place in the metadata
    // field.
    if (!metadata.is_object()) throw ValueError("Stored parameter metadata is not an object");
    p.metadata = metadata.as_object();
    return p;
}

// Writes values, numbering the registries it meets so each is written once, after the values.
class Encoder {
  public:
    // The tag is the numeric value of the ValueKind enumerator, so renumbering that enum changes
    // the meaning of bytes already stored. Containers write their size and then call this again
    // for each item: a list holding true becomes the LIST tag, 1, the BOOL tag, 1.
    void value(ByteWriter& out, const Value& v) {
        out.byte(static_cast<std::uint8_t>(v.kind()));
        switch (v.kind()) {
            case ValueKind::NONE:
                return;
            case ValueKind::BOOL:
                out.byte(v.as_bool() ? 1 : 0);
                return;
            case ValueKind::INT:
                out.signed_int(v.as_int());
                return;
            case ValueKind::FLOAT:
                out.float64(v.as_float());
                return;
            case ValueKind::STRING:
                out.text(v.as_string());
                return;
            case ValueKind::LIST:
                out.unsigned_int(v.as_list().size());
                for (const auto& item : v.as_list()) value(out, item);
                return;
            case ValueKind::MAP:
                out.unsigned_int(v.as_map().size());
                for (const auto& [key, item] : v.as_map()) {
                    out.text(key);
                    value(out, item);
                }
                return;
            case ValueKind::DATASET:
                dataset(out, *v.as_dataset());
                return;
            case ValueKind::PARAMETER:
                // A parameter that is a value by itself is written in full and not through the
                // registry table, so it comes back as an object of its own.
                write_parameter(out, *v.as_parameter());
                return;
            case ValueKind::ARRAY: {
                const auto& array = *v.as_array();
                // The extents go ahead of the numbers. The reader asks for the doubles without
                // giving a length, so float64s has to carry its own.
                out.unsigned_int(array.ndim());
                for (std::size_t extent : array.shape()) out.unsigned_int(extent);
                out.float64s(array.values());
                return;
            }
            case ValueKind::OBJECT:
                // Reached when the caller did not ask has_stored_form first. The exception leaves
                // before assemble runs, so no partial encoding is returned.
                throw ValueError("A value of class " + v.class_info().name() +
                                 " has no stored form");
        }
    }

    void dataset(ByteWriter& out, const DataSet& d) {
        // Checked here as well as in storable, because encode_dataset comes straight to this
        // method.
        if (!is_plain_dataset(d))
            throw ValueError("A data set of class " + d.class_info().name() +
                             " has no stored form");
        out.unsigned_int(registry_index(d.registry()));
        out.text(d.name());
        write_optional(out, d.description());
        out.signed_int(micros(d.created_date()));
        out.signed_int(micros(d.updated_date()));
        out.unsigned_int(static_cast<std::uint64_t>(d.n_designs()));
        out.unsigned_int(d.column_ids().size());
        for (std::int64_t id : d.column_ids()) out.signed_int(id);
        // The matrix goes out in the order it has in memory. The reader copies it back the same
        // way, so both rely on the matrix type keeping one storage order.
        out.float64s(std::span<const double>(d.data().data(), d.data().size()));
    }

    // Call this after the last value is written, since the table grows while values are encoded.
    // Registries go out in index order, which is what lets the position in the table serve as the
    // index.
    void registries(ByteWriter& out) const {
        out.unsigned_int(registries_.size());
        for (const ParameterRegistry* registry : registries_) {
            out.unsigned_int(registry->size());
            for (const auto& entry : registry->parameters()) write_parameter(out, *entry.parameter);
        }
    }

  private:
    // Gives a registry its number on first sight and the same one afterwards: data sets using
    // registries A, B and A get 0, 1 and 0. The size passed to emplace is taken before the push,
    // so it is the position the new entry will have.
    std::size_t registry_index(const std::shared_ptr<ParameterRegistry>& registry) {
        auto [at, added] = index_.emplace(registry.get(), registries_.size());
        if (added) registries_.push_back(registry.get());
        return at->second;
    }

    // Keyed by address, so two separate registries with equal contents are written as two. Neither
    // container owns them: the values being encoded must stay alive until registries() has run.
    std::unordered_map<const ParameterRegistry*, std::size_t> index_;
    std::vector<const ParameterRegistry*> registries_;
};

// Reads what Encoder wrote. It shares the caller's reader by reference, so the reader must outlive
// it, and whatever the caller reads in between moves the position for both.
class Decoder {
  public:
    explicit Decoder(ByteReader& in) : in_(in) {
        const std::size_t count = in.count(1);
        for (std::size_t r = 0; r < count; ++r) {
            auto registry = std::make_shared<ParameterRegistry>();
            const std::size_t params = in.count(1);
            for (std::size_t i = 0; i < params; ++i) {
                Parameter p = read_parameter(in);
                // Ids run from 1 without gaps in every registry, so adding in order restores them.
                registry->add_parameter(std::move(p.name), p.type,
                                        {.lower_bound = p.lower_bound,
                                         .upper_bound = p.upper_bound,
                                         .unit = std::move(p.unit),
                                         .description = std::move(p.description),
                                         .is_objective = p.is_objective,
                                         .is_constraint = p.is_constraint,
                                         .metadata = std::move(p.metadata),
                                         .tulmex_dbid = p.tulmex_dbid});
            }
            registries_.push_back(std::move(registry));
        }
    }

    Value value() {
        const std::uint8_t tag = in_.byte();
        switch (static_cast<ValueKind>(tag)) {
            case ValueKind::NONE:
                return Value();
            case ValueKind::BOOL:
                return Value(in_.byte() != 0);
            case ValueKind::INT:
                return Value(in_.signed_int());
            case ValueKind::FLOAT:
                return Value(in_.float64());
            case ValueKind::STRING:
                return Value(in_.text());
            case ValueKind::LIST: {
                nodes::ValueList list(in_.count(1));
                for (auto& item : list) item = value();
                return Value(std::move(list));
            }
            case ValueKind::MAP: {
                nodes::ValueMap map;
                const std::size_t n = in_.count(2);
                for (std::size_t i = 0; i < n; ++i) {
                    // Read into a local first because the order in which function arguments are
                    // evaluated is not fixed; with both reads inside the call, the value could be
                    // taken before its key.
                    std::string key = in_.text();
                    map.insert_or_assign(std::move(key), value());
                }
                return Value(std::move(map));
            }
            case ValueKind::DATASET:
                return Value(dataset());
            case ValueKind::PARAMETER:
                return Value(std::make_shared<Parameter>(read_parameter(in_)));
            case ValueKind::ARRAY: {
                std::vector<std::size_t> shape(in_.count(1));
                for (auto& extent : shape) extent = static_cast<std::size_t>(in_.unsigned_int());
                return Value(nodes::NumericArray(std::move(shape), in_.float64s()));
            }
            // No finished encoding holds this tag, so it ends in the same error as a number that
            // matches no kind.
            case ValueKind::OBJECT:
                break;
        }
        throw ValueError("Stored data holds an unknown value tag " + std::to_string(tag));
    }

    std::shared_ptr<DataSet> dataset() {
        // This is a position in the registry table and not a number of items that follow. With two
        // registries read, 0 and 1 are valid and 2 is refused.
        const std::size_t registry = in_.count(0);
        if (registry >= registries_.size()) throw ValueError("Stored data set names no registry");
        models::DataSetFields fields;
        // Copies the shared pointer, so data sets with the same index share one registry again.
        fields.registry = registries_[registry];
        fields.name = in_.text();
        fields.description = read_optional_text(in_);
        fields.created_date = timestamp(in_.signed_int());
        fields.updated_date = timestamp(in_.signed_int());
        // Rows are stored apart from the values because a matrix without columns still has a row
        // count: 5 designs and no column ids give no values but a 5 by 0 shape.
        const auto rows = static_cast<Eigen::Index>(in_.unsigned_int());
        fields.column_ids.resize(in_.count(1));
        for (auto& id : fields.column_ids) id = in_.signed_int();
        const std::vector<double> values = in_.float64s();
        const auto cols = static_cast<Eigen::Index>(fields.column_ids.size());
        // With 3 rows and 2 column ids there must be 6 values. The copy below takes its size from
        // the values and not from the matrix, so the two have to agree first.
        if (static_cast<std::size_t>(rows) * fields.column_ids.size() != values.size())
            throw ValueError("Stored data set's matrix does not fill its shape");
        fields.data.resize(rows, cols);
        // An empty vector may give a null pointer, which memcpy does not allow even for a size of
        // zero.
        if (!values.empty())
            std::memcpy(fields.data.data(), values.data(), values.size() * sizeof(double));
        return std::make_shared<DataSet>(std::move(fields));
    }

  private:
    ByteReader& in_;
    std::vector<std::shared_ptr<ParameterRegistry>> registries_;
};

// The registries come first in the stored form so that reading needs one pass; the values are
// written first here, to learn which registries they use.
std::vector<std::uint8_t> assemble(const Encoder& encoder, const ByteWriter& body) {
    ByteWriter out;
    out.byte(FORMAT);
    encoder.registries(out);
    std::vector<std::uint8_t> bytes = out.take();
    // The body is appended unchanged; its registry indices refer to the table just written.
    bytes.insert(bytes.end(), body.bytes().begin(), body.bytes().end());
    return bytes;
}

// Returns the reader placed just after the format byte, where the registry table begins.
ByteReader open(std::span<const std::uint8_t> bytes) {
    ByteReader in(bytes);
    if (in.byte() != FORMAT) throw ValueError("Stored data is of an unknown format");
    return in;
}

}  // namespace

// One unstorable output rules out the whole map, while an empty map passes.
bool has_stored_form(const nodes::OutputMap& outputs) {
    for (const auto& [key, output] : outputs)
        if (!storable(output.data)) return false;
    return true;
}

// Writes the number of outputs, then key, creation time and value for each.
std::vector<std::uint8_t> encode_outputs(const nodes::OutputMap& outputs) {
    Encoder encoder;
    ByteWriter body;
    body.unsigned_int(outputs.size());
    for (const auto& [key, output] : outputs) {
        body.text(key);
        body.signed_int(micros(output.created_at));
        encoder.value(body, output.data);
    }
    return assemble(encoder, body);
}

nodes::OutputsPtr decode_outputs(std::span<const std::uint8_t> bytes) {
    ByteReader in = open(bytes);
    // Must be built before anything else is read, since its constructor consumes the registry
    // table that stands ahead of the outputs.
    Decoder decoder(in);
    nodes::OutputMap outputs;
    // The 3 matches the parts written for each output: key, time and value.
    const std::size_t n = in.count(3);
    for (std::size_t i = 0; i < n; ++i) {
        std::string key = in.text();
        const Timestamp created = timestamp(in.signed_int());
        outputs.insert_or_assign(std::move(key),
                                 nodes::NodeOutput{.data = decoder.value(), .created_at = created});
    }
    // Bytes left over mean that the data is not what was written or was read by the wrong layout,
    // so the result is dropped.
    if (!in.at_end()) throw ValueError("Stored data has bytes after its end");
    return std::make_shared<const nodes::OutputMap>(std::move(outputs));
}

// Writes the data set without the count, key and value tag that outputs have. Both forms start
// with the same format byte, so the caller must know which decoder fits.
std::vector<std::uint8_t> encode_dataset(const DataSet& dataset) {
    Encoder encoder;
    ByteWriter body;
    encoder.dataset(body, dataset);
    return assemble(encoder, body);
}

std::shared_ptr<DataSet> decode_dataset(std::span<const std::uint8_t> bytes) {
    ByteReader in = open(bytes);
    Decoder decoder(in);
    auto dataset = decoder.dataset();
    if (!in.at_end()) throw ValueError("Stored data has bytes after its end");
    return dataset;
}

}  // namespace ombrel::storage
