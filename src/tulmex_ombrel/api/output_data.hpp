#pragma once
// The JSON text of node output data in answers, written straight into the answer text so that a
// large data set never becomes a JSON document first.
#include <string>

#include "platform/support/error.hpp"
#include "tulmex_ombrel/nodes/value.hpp"

namespace ombrel::api {

// An output value that answers cannot hold: a fault of the node type's output, answered with
// the generic 500 rather than as a failed run.
class OutputNotSerializable : public TypeError {
  public:
    using TypeError::TypeError;
};

// Appends the compact JSON text of an output's data value:
//   a data set (or a derived class): its JSON form (DataSet::append_json_text);
//   a numeric array: nested lists, one level per dimension, row by row (rank 0: its number);
//   anything else: what the JSON encoding of answers knows (nodes::to_json).
// NaN and infinities are written as null. Only the value itself is converted: a data set or an
// array inside a list or map cannot be written. Throws OutputNotSerializable for a value that
// cannot be written; `out` may then hold part of the text.
void append_output_data(std::string& out, const nodes::Value& data);

}  // namespace ombrel::api
