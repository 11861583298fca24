#include "tulmex_ombrel/api/output_data.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

#include "platform/json/float_text.hpp"
#include "platform/json/text.hpp"
#include "platform/support/error.hpp"
#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::api {

namespace {

// Writes the block of values that starts at `values` and spans dimensions [dim, ndim).
const double* append_dimension(std::string& out, const std::vector<std::size_t>& shape,
                               std::size_t dim, const double* values) {
    if (dim == shape.size()) {
        if (std::isfinite(*values))
            json::append_double(out, *values);
        else
            out += "null";  // as the compact writer writes NaN and the infinities
        return values + 1;
    }
    out += '[';
    for (std::size_t i = 0; i < shape[dim]; ++i) {
        if (i) out += ',';
        values = append_dimension(out, shape, dim + 1, values);
    }
    out += ']';
    return values;
}

// An empty dimension needs no special case: its loop writes "[]" and reads no value.
void append_array(std::string& out, const nodes::NumericArray& array) {
    out.reserve(out.size() + array.size() * 20 + 16);
    append_dimension(out, array.shape(), 0, array.data());
}

}  // namespace

void append_output_data(std::string& out, const nodes::Value& data) {
    if (data.is_dataset()) {
        data.as_dataset()->append_json_text(out);
        return;
    }
    if (data.is_array()) {
        append_array(out, *data.as_array());
        return;
    }
    auto json = nodes::to_json(data);
    if (!json)
        throw OutputNotSerializable("Object of type " + data.class_info().name() +
                                    " is not JSON serializable");
    json::write_to(out, *json, json::Style::compact);
}

}  // namespace ombrel::api
