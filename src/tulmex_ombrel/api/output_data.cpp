// The direct JSON writers of output data: data sets, numeric arrays and other values.
#include "tulmex_ombrel/api/output_data.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

#include "platform/json/float_text.hpp"
#include "platform/json/text.hpp"
#include "tulmex_ombrel/models/dataset.hpp"
#include "tulmex_ombrel/nodes/numeric_array.hpp"

namespace ombrel::api {

namespace {

// Room for one number's text and its separator, on average: sizes the blocks.
constexpr std::size_t NUMBER_BYTES = 20;

// Writes the block of values that starts at `values` and spans dimensions [dim, ndim).
const double* append_dimension(std::string& out, const std::vector<std::size_t>& shape,
                               std::size_t dim, const double* values) {
    // Past the last dimension there is a single number to write; an array of rank 0 arrives here
    // at once and gives a bare number. The returned pointer is the next unread value, which is how
    // sibling blocks continue where the previous one ended: shape {2, 3} from dimension 0 writes
    // two lists of three and returns `values + 6`.
    if (dim == shape.size()) {
        if (std::isfinite(*values)) {
            char buf[json::MAX_DOUBLE_TEXT];
            out.append(buf, static_cast<std::size_t>(json::write_double(buf, *values) - buf));
        } else {
            out += "null";  // as the compact writer writes NaN and the infinities
        }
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

}  // namespace

DataText dataset_text(std::shared_ptr<const models::DataSet> dataset) {
    // `row_bytes` is an estimate, not a limit: 5 columns give 5 * 20 + 2 = 102.
    DataText text{.rows = static_cast<std::size_t>(dataset->n_designs()),
                  .row_bytes = static_cast<std::size_t>(dataset->n_columns()) * NUMBER_BYTES + 2};
    // Head and tail are written while `dataset` is still set; the capture below moves it into the
    // lambda, which keeps the data alive until the rows are written.
    dataset->append_json_head(text.head);
    dataset->append_json_tail(text.tail);
    text.append_rows = [dataset = std::move(dataset)](std::string& out, std::size_t begin,
                                                      std::size_t end) {
        dataset->append_json_rows(out, static_cast<Eigen::Index>(begin),
                                  static_cast<Eigen::Index>(end));
    };
    return text;
}

// An empty dimension needs no special case: its loop writes
// "[]" and reads no value.
DataText array_text(std::shared_ptr<const nodes::NumericArray> array) {
    // The rank must be at least 1, because `shape[0]` is read without a check; append_output_data
    // writes rank 0 itself.
    const std::vector<std::size_t>& shape = array->shape();
    std::size_t stride = 1;
    // The number of values in one row. Shape {4, 2, 3} has 4 rows with a stride of 6, so row 2
    // starts at value 12 and `row_bytes` is 6 * 20 + 2 * 3 = 126.
    for (std::size_t d = 1; d < shape.size(); ++d) stride *= shape[d];
    DataText text{.head = "[",
                  .tail = "]",
                  .rows = shape[0],
                  .row_bytes = stride * NUMBER_BYTES + 2 * shape.size()};
    text.append_rows = [array = std::move(array), stride](std::string& out, std::size_t begin,
                                                          std::size_t end) {
        const std::vector<std::size_t>& shape = array->shape();
        for (std::size_t r = begin; r < end; ++r) {
            // The comma depends on the row's number in the whole array, not on its place in the
            // block, so blocks [0, 2) and [2, 4) join correctly when written one after the other.
            if (r) out += ',';
            append_dimension(out, shape, 1, array->data() + r * stride);
        }
    };
    return text;
}

// Data sets and arrays of rank 1 or more go in as row-wise text that can be kept; other values are
// written out at once and `keep` is ignored for them.
void append_output_data(AnswerText& answer, const nodes::Value& data, std::optional<KeepAs> keep) {
    const bool rows = data.is_dataset() || (data.is_array() && data.as_array()->ndim() > 0);
    if (!rows) {
        std::string out;
        if (data.is_array()) {
            append_dimension(out, data.as_array()->shape(), 0, data.as_array()->data());
        } else {
            auto json = nodes::to_json(data);
            // Thrown before this call has appended anything to `answer`.
            if (!json)
                throw OutputNotSerializable("Object of type " + data.class_info().name() +
                                            " is not JSON serializable");
            json::write_to(out, *json, json::Style::compact);
        }
        answer.append(out);
        return;
    }
    // A hit appends the kept pieces and formats nothing. On a miss `keep` is passed along with the
    // new text.
    if (keep)
        if (auto pieces = keep->cache->find(keep->key, keep->source)) {
            answer.append(std::move(*pieces));
            return;
        }
    answer.append(data.is_dataset() ? dataset_text(data.as_dataset()) : array_text(data.as_array()),
                  std::move(keep));
}

}  // namespace ombrel::api
