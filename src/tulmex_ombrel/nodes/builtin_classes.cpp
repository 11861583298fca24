// The process-wide class objects of the built-in node values.
#include "tulmex_ombrel/nodes/builtin_classes.hpp"

namespace ombrel::nodes {

// Function-local statics: one object per class for the whole process, whichever library asks
// first, so identity comparisons hold across plug-ins.
const ClassInfo& int_class() {
    static const ClassInfo info("int");
    return info;
}

const ClassInfo& float_class() {
    static const ClassInfo info("float");
    return info;
}

const ClassInfo& bool_class() {
    static const ClassInfo info("bool", {&int_class()});
    return info;
}

const ClassInfo& str_class() {
    static const ClassInfo info("str");
    return info;
}

const ClassInfo& list_class() {
    static const ClassInfo info("list");
    return info;
}

const ClassInfo& dict_class() {
    static const ClassInfo info("dict");
    return info;
}

const ClassInfo& none_class() {
    static const ClassInfo info("NoneType");
    return info;
}

const ClassInfo& ndarray_class() {
    static const ClassInfo info("ndarray");
    return info;
}

}  // namespace ombrel::nodes
