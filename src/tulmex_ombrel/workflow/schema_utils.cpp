// The type analyser: compatibility of declared types and conversion paths.
#include "tulmex_ombrel/workflow/schema_utils.hpp"

#include <boost/json/array.hpp>
#include <exception>

#include "platform/support/error.hpp"

namespace ombrel::workflow {

namespace bj = boost::json;
using nodes::TypeKind;

namespace {

// Elements are named with type_name() alone, not through analyze_type, so the rules that
// analyze_type adds do not reach the nested types. An empty list gives an empty string.
std::string join_type_names(const std::vector<TypeDescriptor>& types) {
    std::string out;
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (i) out += ", ";
        out += types[i].type_name();
    }
    return out;
}

bool is_union(const TypeDescriptor& t) {
    return t.kind() == TypeKind::UNION;
}

}  // namespace

// Each row starts with its own key, so a wider type stands at position 1 or later and scores less.
// Rows are not chained: bool lists int and int lists float, yet no lookup leads from bool to
// float.
SchemaAnalyzer::SchemaAnalyzer() {
    using namespace nodes;
    type_hierarchies_.insert_or_assign(dataset_type(), {dataset_type()});
    type_hierarchies_.insert_or_assign(parameter_type(), {parameter_type()});
    type_hierarchies_.insert_or_assign(int_type(), {int_type(), float_type()});
    type_hierarchies_.insert_or_assign(float_type(), {float_type()});
    type_hierarchies_.insert_or_assign(str_type(), {str_type()});
    type_hierarchies_.insert_or_assign(bool_type(), {bool_type(), int_type()});
    type_hierarchies_.insert_or_assign(list_type(), {list_type()});
    type_hierarchies_.insert_or_assign(dict_type(), {dict_type()});
}

// The pointer leads into the analyser's own table, which only the constructor fills, so it stays
// usable as long as the analyser lives.
const std::vector<TypeDescriptor>* SchemaAnalyzer::row_of(const TypeDescriptor& type) const {
    // Only named types are keys; anything else is simply not found.
    return type.is_class() ? type_hierarchies_.find(type) : nullptr;
}

// The cases are tried in order: absent, union, generic, then plain named type. base_type has two
// meanings, the inner type of an optional or the origin of a generic, so callers look at
// is_optional before they use it.
TypeInfo SchemaAnalyzer::analyze_type(const TypeDescriptor& type) const {
    if (type.kind() == TypeKind::ABSENT)
        return TypeInfo{.type_obj = nodes::none_type(), .name = "None"};
    if (is_union(type)) {
        const auto& members = type.arguments();
        // The null member may stand on either side. A union of three or more is not an optional
        // even if NoneType is among its members; it goes on as an ordinary union.
        if (members.size() == 2 &&
            (members[0] == nodes::none_type() || members[1] == nodes::none_type())) {
            const TypeDescriptor& inner =
                members[0] == nodes::none_type() ? members[1] : members[0];
            // The inner type is analysed again for its name, so generic arguments show up, as in
            // Optional[list[DataSet]]. are_types_compatible reads base_type unchecked for an
            // optional, so it has to be set here.
            return TypeInfo{.type_obj = type,
                            .name = "Optional[" + analyze_type(inner).name + "]",
                            .is_optional = true,
                            .base_type = inner};
        }
        return TypeInfo{.type_obj = type,
                        .name = "Union[" + join_type_names(members) + "]",
                        .is_union = true,
                        .union_types = members};
    }
    if (auto origin = type.origin()) {
        std::string name = origin->type_name();
        // A bare generic such as List has an origin but no arguments and keeps its plain name
        // without brackets.
        if (!type.arguments().empty()) {
            // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "[" + s.
            name += '[';
            name += join_type_names(type.arguments());
            name += ']';
        }
        return TypeInfo{.type_obj = type, .name = std::move(name), .base_type = *origin};
    }
    return TypeInfo{.type_obj = type, .name = type.type_name()};
}

std::string SchemaAnalyzer::get_type_name(const TypeDescriptor& type) const {
    return type.type_name();
}

bool SchemaAnalyzer::is_list_type(const TypeDescriptor& type) const {
    auto origin = type.origin();
    return origin && *origin == nodes::list_type();
}

TypeDescriptor SchemaAnalyzer::get_list_element_type(const TypeDescriptor& type) const {
    if (!is_list_type(type)) throw ValueError("Type " + type.text() + " is not a List type");
    const auto& args = type.arguments();
    return args.empty() ? nodes::Any() : args.front();
}

// The order of the steps decides the answer: equality, Any, the target's shape, the source's
// shape, then subclass, table and origins. Optionals and unions are taken apart by recursion, so
// the later steps see neither.
bool SchemaAnalyzer::are_types_compatible(const TypeDescriptor& source,
                                          const TypeDescriptor& target) const {
    if (source == target) return true;
    // Any fits in both directions: an Any source is accepted by every target, because nothing is
    // known that would speak against it.
    if (target.kind() == TypeKind::ANY || source.kind() == TypeKind::ANY) return true;

    const TypeInfo target_info = analyze_type(target);
    if (target_info.is_optional) {
        if (source == nodes::none_type()) return true;
        // Null was handled above, so what remains is whether the source fits the inner type: int
        // into Optional[float] becomes int into float, which the table allows.
        return are_types_compatible(source, *target_info.base_type);
    }
    if (target_info.is_union) {
        // One fitting member is enough. The target is split before the source, so a union source
        // is tested as a whole against each member.
        for (const auto& member : target_info.union_types)
            if (are_types_compatible(source, member)) return true;
        return false;
    }
    const TypeInfo source_info = analyze_type(source);
    // Optional[int] into int is refused although int alone would fit, since the value may be null.
    if (source_info.is_optional) return false;
    if (source_info.is_union) {
        // Here every member has to fit, as the value may be any of them: Union[int, float] into
        // float passes, int through its table row and float by equality.
        for (const auto& member : source_info.union_types)
            if (!are_types_compatible(member, target)) return false;
        return true;
    }
    if (source.is_class() && target.is_class() && source.is_subclass_of(target)) return true;
    if (const auto* row = row_of(source)) {
        for (const auto& t : *row)
            if (t == target) return true;
    }
    // Generics: only the origins are compared, never the arguments.
    if (source_info.base_type && target_info.base_type)
        return are_types_compatible(*source_info.base_type, *target_info.base_type);
    // A named type that meets a generic, such as list against list[int], ends here, because only
    // the generic carries a base_type.
    return false;
}

// The first rule that applies gives the score, so their order matters. 0.0 means incompatible;
// with the present table a compatible pair gets at least 0.7.
double SchemaAnalyzer::get_compatibility_score(const TypeDescriptor& source,
                                               const TypeDescriptor& target) const {
    if (source == target) return 1.0;
    if (!are_types_compatible(source, target)) return 0.0;
    if (target.kind() == TypeKind::ANY) return 0.8;
    // Stands before the table lookup and looks only at the wrapping: int scores 0.9 against
    // Optional[int] and against Optional[float] alike.
    if (analyze_type(target).is_optional && !analyze_type(source).is_optional) return 0.9;
    // A pair that is both a subclass pair and a table pair scores 0.95 here, whatever its position
    // in the row.
    if (source.is_class() && target.is_class() && source.is_subclass_of(target)) return 0.95;
    if (const auto* row = row_of(source)) {
        // For int to float the match is at p = 1, which gives 1.0 - 0.1 = 0.9. Position 0 is the
        // type itself, already answered by the equality test.
        for (std::size_t p = 0; p < row->size(); ++p)
            if ((*row)[p] == target) return 1.0 - static_cast<double>(p) * 0.1;
    }
    // Left over are, for example, an Any source with a plain target, unions, and generics that
    // share only their origin, such as list[int] into list[str].
    return 0.7;
}

// An empty path has two meanings: the types are equal, or no step is known. Use
// are_types_compatible to tell them apart.
std::vector<std::string> SchemaAnalyzer::find_conversion_path(const TypeDescriptor& source,
                                                              const TypeDescriptor& target) const {
    std::vector<std::string> path;
    if (source == target) return path;
    const TypeInfo source_info = analyze_type(source);
    const TypeInfo target_info = analyze_type(target);
    // Each step stands on its own; none of them implies compatibility.
    if (target_info.is_optional && !source_info.is_optional)
        path.push_back("Wrap " + source_info.name + " as Optional");
    if (source.is_class() && target.is_class() && source.is_subclass_of(target))
        path.push_back("Upcast " + source_info.name + " to " + target_info.name);
    // Checked in addition to the upcast, so a pair that is in the table and also a subclass pair
    // gets both lines.
    if (const auto* row = row_of(source)) {
        for (const auto& t : *row) {
            if (t == target) {
                path.push_back("Convert " + source_info.name + " to " + target_info.name);
                break;
            }
        }
    }
    return path;
}

bj::object SchemaAnalyzer::get_schema_summary(const nodes::Schema& schema) const {
    bj::object out;
    for (const auto& [key, type] : schema) {
        const TypeInfo info = analyze_type(type);
        bj::object entry;
        entry["type"] = info.name;
        entry["is_optional"] = info.is_optional;
        entry["is_union"] = info.is_union;
        // Written with type_name(), while "type" above carries the analysed name; null for a type
        // that is neither optional nor generic.
        entry["base_type"] = info.base_type ? bj::value(info.base_type->type_name()) : bj::value();
        // Null rather than an empty array marks a type without union members; optionals land here
        // too, since their inner type is in base_type.
        if (info.union_types.empty()) {
            entry["union_types"] = nullptr;
        } else {
            bj::array names;
            for (const auto& member : info.union_types) names.emplace_back(member.type_name());
            entry["union_types"] = std::move(names);
        }
        out[key] = std::move(entry);
    }
    return out;
}

bj::object SchemaAnalyzer::validate_node_schemas(const nodes::WorkflowNode& node) const {
    nodes::Schema input_schema;
    nodes::Schema output_schema;
    try {
        // Both fetches share one try block, so if the output schema fails, the input schema
        // already read is dropped as well.
        input_schema = node.get_input_schema();
        output_schema = node.get_output_schema();
    } catch (...) {
        std::string message = "Unknown error";
        try {
            // Rethrown only to sort the failure: a standard exception supplies its own text,
            // anything else keeps "Unknown error".
            throw;
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
        return bj::object{{"valid", false},
                          {"error", message},
                          {"input_schema", bj::object()},
                          {"output_schema", bj::object()}};
    }
    bj::array input_keys;
    for (const auto& entry : input_schema) input_keys.emplace_back(entry.first);
    bj::array output_keys;
    for (const auto& entry : output_schema) output_keys.emplace_back(entry.first);
    bj::object out;
    out["valid"] = true;
    out["input_schema"] = get_schema_summary(input_schema);
    out["output_schema"] = get_schema_summary(output_schema);
    out["input_keys"] = std::move(input_keys);
    out["output_keys"] = std::move(output_keys);
    // A node with neither inputs nor outputs counts as both source and sink.
    out["is_source_node"] = input_schema.empty();
    out["is_sink_node"] = output_schema.empty();
    return out;
}

const SchemaAnalyzer& get_schema_analyzer() {
    // Built at the first call; C++ runs this initialisation once even if several threads arrive
    // together.
    static const SchemaAnalyzer analyzer;
    return analyzer;
}

}  // namespace ombrel::workflow
