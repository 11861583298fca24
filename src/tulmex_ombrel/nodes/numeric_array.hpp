#pragma once
// A numeric array node value: a shape and its values, row-major, in one contiguous block.
// Any rank, including 0 (a single number) and 1 (a vector).
#include <boost/json/value.hpp>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/support/class_info.hpp"

namespace ombrel::nodes {

class NumericArray {
  public:
    // Throws ValueError when the values do not fill the shape exactly.
    NumericArray(std::vector<std::size_t> shape, std::vector<double> values);

    const std::vector<std::size_t>& shape() const { return shape_; }
    std::size_t ndim() const { return shape_.size(); }
    std::size_t size() const { return values_.size(); }
    const std::vector<double>& values() const { return values_; }
    const double* data() const { return values_.data(); }

    // Nested lists, one level per dimension, row by row; a 0-dimensional array is its number.
    // NaN and infinities are kept as they are (the compact writer refuses them).
    boost::json::value to_json() const;

    // "ndarray(shape=(2, 3), values=[1.0, NaN, ...])": deterministic, every value included.
    std::string text_form() const;

    static const ClassInfo& static_class_info();  // "ndarray"

  private:
    std::vector<std::size_t> shape_;
    std::vector<double> values_;
};

}  // namespace ombrel::nodes
