#pragma once
// The classes of the built-in node values. Data sets and parameters have theirs in models
// (DataSet::static_class_info, Parameter::static_class_info).
#include "platform/support/class_info.hpp"

namespace ombrel::nodes {

const ClassInfo& int_class();
const ClassInfo& float_class();
const ClassInfo& bool_class();  // base: int
const ClassInfo& str_class();
const ClassInfo& list_class();
const ClassInfo& dict_class();
const ClassInfo& none_class();     // "NoneType"
const ClassInfo& ndarray_class();  // numeric arrays

}  // namespace ombrel::nodes
