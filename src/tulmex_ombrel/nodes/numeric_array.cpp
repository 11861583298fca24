// The numeric array value: its checks, indexing and class.
#include "tulmex_ombrel/nodes/numeric_array.hpp"

#include <boost/json/array.hpp>
#include <limits>

#include "platform/json/float_text.hpp"
#include "platform/support/error.hpp"
#include "tulmex_ombrel/nodes/builtin_classes.hpp"

namespace ombrel::nodes {
namespace {

// Keeps a multi-dimensional array as a shape plus one flat list of values with the last dimension
// varying fastest. The constructor makes the list length equal the product of the shape, and both
// the JSON and the text form rely on that instead of checking again. JSON output rebuilds the
// nesting by recursion over the dimensions.
std::string shape_text(const std::vector<std::size_t>& shape) {
    std::string out = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(shape[i]);
    }
    // One dimension gets a trailing comma, so shape 3 prints as (3,), while 2 by 3 prints as (2,
    // 3) and no dimensions as ().
    if (shape.size() == 1) out += ',';
    out += ')';
    return out;
}

// Writes the sub-array of dimension `dim` starting at values[offset]; returns the next offset.
std::size_t nest(const std::vector<std::size_t>& shape, const std::vector<double>& values,
                 std::size_t dim, std::size_t offset, boost::json::array& out) {
    out.reserve(shape[dim]);
    for (std::size_t i = 0; i < shape[dim]; ++i) {
        if (dim + 1 == shape.size()) {
            out.emplace_back(values[offset++]);
        } else {
            boost::json::array inner;
            // The returned offset is where the next sibling starts. For shape (2, 3) the first
            // inner call reads values 0 to 2 and returns 3, the second reads 3 to 5 and returns 6.
            offset = nest(shape, values, dim + 1, offset, inner);
            out.emplace_back(std::move(inner));
        }
    }
    return offset;
}

}  // namespace

NumericArray::NumericArray(std::vector<std::size_t> shape, std::vector<double> values)
    : shape_(std::move(shape)), values_(std::move(values)) {
    // Starting at 1 means an empty shape asks for exactly one value, a scalar.
    std::size_t expected = 1;
    for (std::size_t n : shape_) {
        // Dividing the limit first detects overflow before the product can wrap. The zero test
        // avoids dividing by zero.
        if (n != 0 && expected > std::numeric_limits<std::size_t>::max() / n)
            throw ValueError("Array shape " + shape_text(shape_) + " is too large");
        expected *= n;
    }
    if (expected != values_.size())
        throw ValueError("Array of " + std::to_string(values_.size()) +
                         " values does not fill shape " + shape_text(shape_));
}

boost::json::value NumericArray::to_json() const {
    // Reading the front is valid because the constructor demands one value for an empty shape. It
    // also keeps nest from indexing shape[0] when there is none.
    if (shape_.empty()) return values_.front();
    boost::json::array out;
    // A zero dimension still gives a well-formed result: shape (2, 0) has no values and becomes
    // [[], []].
    nest(shape_, values_, 0, 0, out);
    return out;
}

std::string NumericArray::text_form() const {
    std::string out = "ndarray(shape=" + shape_text(shape_) + ", values=[";
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (i) out += ", ";
        json::append_double(out, values_[i]);
    }
    out += "])";
    return out;
}

const ClassInfo& NumericArray::static_class_info() {
    return ndarray_class();
}

}  // namespace ombrel::nodes
