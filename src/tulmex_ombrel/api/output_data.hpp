#pragma once
// The JSON text of node output data in answers, written straight into the answer text so that a
// large data set never becomes a JSON document first.
#include <optional>

#include "platform/support/error.hpp"
#include "tulmex_ombrel/api/answer_text.hpp"
#include "tulmex_ombrel/nodes/value.hpp"

namespace ombrel::api {

// An output value that answers cannot hold: a fault of the node type's output, answered with
// the generic 500 rather than as a failed run.
class OutputNotSerializable : public TypeError {
  public:
    using TypeError::TypeError;
};

// Appends the compact JSON text of an output's data value to `answer`:
//   a data set (or a derived class): its JSON form (DataSet::append_json_text), as a data text;
//   a numeric array of rank >= 1: nested lists, one level per dimension, as a data text whose
//     rows run along the first dimension; rank 0: its number;
//   anything else: what the JSON encoding of answers knows (nodes::to_json), at once.
// A data text is taken from `keep`'s cache when kept there from the same outputs, else
// rendered and kept. NaN and infinities are written as null. Only the value itself is converted:
// a data set or an array inside a list or map cannot be written. Throws OutputNotSerializable
// for a value that cannot be written, before anything is appended.
void append_output_data(AnswerText& answer, const nodes::Value& data,
                        std::optional<KeepAs> keep = std::nullopt);

// The data texts of a data set's JSON form and of a numeric array of rank >= 1 (rows along
// the first dimension); each keeps its value alive.
DataText dataset_text(std::shared_ptr<const models::DataSet> dataset);
DataText array_text(std::shared_ptr<const nodes::NumericArray> array);

}  // namespace ombrel::api
