#pragma once
// Declared types of node inputs and outputs: small immutable values shared by pointer, safe to
// read from any task. Six kinds:
//   named       one class (ClassInfo): int, DataSet, a plug-in class, ...
//   any         a value of any type
//   generic     origin (a named type) + ordered arguments + optional alias "List"/"Dict":
//               list[DataSet], List[DataSet], the bare List, dict[str, int], ...
//   union       two or more distinct members, flattened: Union[A, B], Optional[X]
//   union form  what origin() answers for a union; never declared
//   absent      no declared type (a key a schema does not hold); the default
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/support/class_info.hpp"

namespace ombrel::nodes {

class Value;

enum class TypeKind { NAMED, ANY, GENERIC, UNION, UNION_FORM, ABSENT };

class TypeDescriptor {
  public:
    TypeDescriptor() = default;  // absent

    // The class must outlive every descriptor made from it (static ClassInfo objects do).
    static TypeDescriptor named(const ClassInfo& cls);
    static TypeDescriptor any();
    // Throws ValueError when `origin` is not a named type.
    static TypeDescriptor generic(const TypeDescriptor& origin,
                                  std::vector<TypeDescriptor> arguments,
                                  std::optional<std::string> alias = std::nullopt);
    // Members in the order given, unions flattened, repeats dropped; a single member left is the
    // result itself. Throws ValueError for an empty list.
    static TypeDescriptor union_of(const std::vector<TypeDescriptor>& members);
    static TypeDescriptor union_form();
    static TypeDescriptor absent() { return TypeDescriptor(); }

    TypeKind kind() const;
    bool is_class() const { return kind() == TypeKind::NAMED; }
    // The class of a named descriptor; nullptr for the other kinds.
    const ClassInfo* class_info() const;
    // The alias name of a generic ("List", "Dict"), if any.
    const std::optional<std::string>& alias() const;

    // "DataSet", "Any", "List"/"list", "Optional"/"Union", "Union" (union form), "None" (absent).
    std::string type_name() const;
    // A generic's origin, the union form for a union, nothing for the other kinds.
    std::optional<TypeDescriptor> origin() const;
    // A generic's arguments or a union's members, in order; empty otherwise.
    const std::vector<TypeDescriptor>& arguments() const;
    // Both named, and this class is `other` or derives from it. False for other kinds.
    bool is_subclass_of(const TypeDescriptor& other) const;

    // The full notation for messages: "list[DataSet]", "Optional[List[DataSet]]",
    // "Union[int, str]", "Dict", "Any", "None".
    std::string text() const;

    // Named by class identity, generics by alias, origin and arguments in order, unions by
    // member set; kinds never equal each other.
    friend bool operator==(const TypeDescriptor& a, const TypeDescriptor& b);
    std::size_t hash() const noexcept;

  private:
    struct Impl;
    explicit TypeDescriptor(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;  // null: absent
};

std::ostream& operator<<(std::ostream& os, const TypeDescriptor& t);

// The named type of a value's own class: bool for true (never int), the plug-in subclass of a
// data set made from one, ndarray for numeric arrays, ...
TypeDescriptor type_of(const Value& value);

// Whether `value` is an instance of `type`. A named type accepts its subclasses; a bare List or
// Dict answers as list or dict; a union tries its members in order (an Any member never
// matches). Throws TypeError for Any, a generic with arguments (also when a union reaches one
// before a match), the union form and an absent type.
bool is_instance(const Value& value, const TypeDescriptor& type);

// Built-in named types.
const TypeDescriptor& int_type();
const TypeDescriptor& float_type();
const TypeDescriptor& bool_type();  // subclass of int
const TypeDescriptor& str_type();
const TypeDescriptor& list_type();
const TypeDescriptor& dict_type();
const TypeDescriptor& none_type();  // NoneType
const TypeDescriptor& dataset_type();
const TypeDescriptor& parameter_type();
const TypeDescriptor& ndarray_type();

// The short notation.
TypeDescriptor list_of(const TypeDescriptor& element);                           // list[T]
TypeDescriptor List(const TypeDescriptor& element);                              // List[T]
TypeDescriptor List();                                                           // bare List
TypeDescriptor dict_of(const TypeDescriptor& key, const TypeDescriptor& value);  // dict[K, V]
TypeDescriptor Dict(const TypeDescriptor& key, const TypeDescriptor& value);     // Dict[K, V]
TypeDescriptor Dict();                                                           // bare Dict
TypeDescriptor Union(const std::vector<TypeDescriptor>& members);
TypeDescriptor Optional(const TypeDescriptor& inner);  // Union[inner, NoneType]
TypeDescriptor Any();
TypeDescriptor absent();

}  // namespace ombrel::nodes

template <>
struct std::hash<ombrel::nodes::TypeDescriptor> {
    std::size_t operator()(const ombrel::nodes::TypeDescriptor& t) const noexcept {
        return t.hash();
    }
};
