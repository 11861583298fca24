#pragma once
// Type compatibility of declared node types: whether a value of an output type may flow into
// an input type, how good the match is (0.0 to 1.0), the conversion steps in words, and the
// display names that validation messages use. Pure functions of descriptors over one fixed
// table; one process-wide instance (get_schema_analyzer) shared without a lock.
#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/support/ordered_map.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/nodes/types.hpp"

namespace ombrel::workflow {

using nodes::TypeDescriptor;

// The analysis of one declared type.
struct TypeInfo {
    TypeDescriptor type_obj;   // the analysed type; NoneType for an absent type
    std::string name;          // "list[DataSet]", "Optional[DataSet]", "Union[A, B]", "None", ...
    bool is_optional = false;  // a two-member union, one member NoneType
    bool is_union = false;     // any other union
    std::vector<TypeDescriptor> union_types{};  // members of such another union
    std::optional<TypeDescriptor>
        base_type{};  // non-null member of an optional; a generic's origin
};

class SchemaAnalyzer {
  public:
    using Hierarchy = OrderedMap<TypeDescriptor, std::vector<TypeDescriptor>>;

    SchemaAnalyzer();

    // Named type -> row of named types it may become; position p scores 1.0 - p * 0.1.
    const Hierarchy& type_hierarchies() const { return type_hierarchies_; }

    TypeInfo analyze_type(const TypeDescriptor& type) const;
    std::string get_type_name(const TypeDescriptor& type) const;
    // True for list[X], List[X] and the bare List; false for the bare named type list.
    bool is_list_type(const TypeDescriptor& type) const;
    // The first argument, or Any when there is none. ValueError "Type <text> is not a List type"
    // for a type that is_list_type refuses.
    TypeDescriptor get_list_element_type(const TypeDescriptor& type) const;

    bool are_types_compatible(const TypeDescriptor& source, const TypeDescriptor& target) const;
    double get_compatibility_score(const TypeDescriptor& source,
                                   const TypeDescriptor& target) const;
    std::vector<std::string> find_conversion_path(const TypeDescriptor& source,
                                                  const TypeDescriptor& target) const;

    // key -> {type, is_optional, is_union, base_type, union_types}, in schema order.
    boost::json::object get_schema_summary(const nodes::Schema& schema) const;
    // {valid, input_schema, output_schema, input_keys, output_keys, is_source_node,
    // is_sink_node}; a failing schema fetch gives {valid: false, error, input_schema: {},
    // output_schema: {}} instead of passing the failure on.
    boost::json::object validate_node_schemas(const nodes::WorkflowNode& node) const;

  private:
    // The row of a type that is a key of the table, else null.
    const std::vector<TypeDescriptor>* row_of(const TypeDescriptor& type) const;

    Hierarchy type_hierarchies_;
};

// The process-wide analyser.
const SchemaAnalyzer& get_schema_analyzer();

}  // namespace ombrel::workflow
