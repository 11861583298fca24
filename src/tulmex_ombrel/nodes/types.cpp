// Declared types: construction, texts, class tests and instance checks.
#include "tulmex_ombrel/nodes/types.hpp"

#include <algorithm>
#include <ostream>

#include "platform/support/error.hpp"
#include "tulmex_ombrel/models/dataset.hpp"
#include "tulmex_ombrel/models/parameter.hpp"
#include "tulmex_ombrel/nodes/builtin_classes.hpp"
#include "tulmex_ombrel/nodes/value.hpp"

namespace ombrel::nodes {

// Builds type descriptors and answers how they print, compare and match values. A descriptor is a
// shared pointer to one of these immutable nodes, with a null pointer standing for the absent
// type. The factories establish the rules the other methods depend on: a generic's origin is a
// named class, and a union has at least two distinct members, none of them a union. They also
// store the hash, which equality uses as a quick rejection before comparing content. Instance
// checks start from the value's own class and branch on the descriptor's kind.
struct TypeDescriptor::Impl {
    TypeKind kind;
    const ClassInfo* cls = nullptr;       // named
    TypeDescriptor origin{};              // generic
    // Stays empty for named, any and union form, so arguments() can return it without looking at
    // the kind.
    std::vector<TypeDescriptor> items{};  // generic arguments, union members
    std::optional<std::string> alias{};   // generic
    std::size_t hash = 0;                 // computed once; descriptors never change
};

namespace {

// Hash of the absent type. The other two kinds without content add 1 and 2 to it, which keeps the
// three apart.
constexpr std::size_t kAbsentHash = 0x9e3779b97f4a7c15ull;

// The result depends on the order of the calls, which suits generic arguments: dict[A, B] and
// dict[B, A] are different types. Unsigned overflow simply wraps.
std::size_t mix(std::size_t seed, std::size_t h) {
    return seed ^ (h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

const std::vector<TypeDescriptor>& no_items() {
    static const std::vector<TypeDescriptor> empty;
    return empty;
}

// Uses text() for each item, so nested types keep their full notation; text() calls back here for
// their arguments.
std::string join_texts(const std::vector<TypeDescriptor>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i].text();
    }
    return out;
}

// The non-null member of a two-member union holding NoneType, if it is such an Optional.
const TypeDescriptor* optional_inner(const std::vector<TypeDescriptor>& members) {
    // NoneType may stand in either place, so Union[NoneType, X] also reads as Optional[X]. A union
    // of three members is never shown as Optional, even when one is NoneType. The returned pointer
    // refers into the given vector.
    if (members.size() != 2) return nullptr;
    if (members[0] == none_type()) return &members[1];
    if (members[1] == none_type()) return &members[0];
    return nullptr;
}

// Being noreturn, it lets the cases in is_instance that end with it do without a break.
[[noreturn]] void refuse(const std::string& what) {
    throw TypeError(what + " cannot be used in an instance check");
}

}  // namespace

// Keeps only the address of the class, and both hash and equality follow that address. Separate
// calls for one class therefore give equal descriptors, but the hash can differ between runs and
// should not be stored.
TypeDescriptor TypeDescriptor::named(const ClassInfo& cls) {
    auto impl = std::make_shared<Impl>(Impl{.kind = TypeKind::NAMED, .cls = &cls});
    impl->hash = mix(static_cast<std::size_t>(TypeKind::NAMED), std::hash<const void*>{}(&cls));
    return TypeDescriptor(std::move(impl));
}

TypeDescriptor TypeDescriptor::any() {
    static const TypeDescriptor t(
        std::make_shared<Impl>(Impl{.kind = TypeKind::ANY, .hash = kAbsentHash + 1}));
    return t;
}

TypeDescriptor TypeDescriptor::union_form() {
    static const TypeDescriptor t(
        std::make_shared<Impl>(Impl{.kind = TypeKind::UNION_FORM, .hash = kAbsentHash + 2}));
    return t;
}

TypeDescriptor TypeDescriptor::generic(const TypeDescriptor& origin,
                                       std::vector<TypeDescriptor> arguments,
                                       std::optional<std::string> alias) {
    // is_instance dereferences the origin's class without a check, which works only because other
    // kinds of origin are refused here.
    if (!origin.is_class())
        throw ValueError("The origin of a generic must be a named type, not " + origin.text());
    auto impl = std::make_shared<Impl>(Impl{.kind = TypeKind::GENERIC,
                                            .origin = origin,
                                            .items = std::move(arguments),
                                            .alias = std::move(alias)});
    // Reads the alias and arguments from impl, since the parameters have been moved from. The
    // alias takes part in the hash because it takes part in equality: list[X] and List[X] are
    // different descriptors.
    std::size_t h = mix(static_cast<std::size_t>(TypeKind::GENERIC), origin.hash());
    h = mix(h, impl->alias ? std::hash<std::string>{}(*impl->alias) : 0);
    for (const auto& a : impl->items) h = mix(h, a.hash());
    impl->hash = h;
    return TypeDescriptor(std::move(impl));
}

TypeDescriptor TypeDescriptor::union_of(const std::vector<TypeDescriptor>& members) {
    std::vector<TypeDescriptor> flat;
    auto add = [&flat](const TypeDescriptor& m) {
        if (std::find(flat.begin(), flat.end(), m) == flat.end()) flat.push_back(m);
    };
    for (const auto& m : members) {
        // One level of flattening is enough, because an inner union was built here and holds no
        // unions itself. For example, {Union[A, B], B, C} becomes A, B, C, each kept at its first
        // position.
        if (m.kind() == TypeKind::UNION)
            for (const auto& inner : m.arguments()) add(inner);
        else
            add(m);
    }
    if (flat.empty()) throw ValueError("A union needs at least one member");
    // A union that collapses is not wrapped: {A, A} gives A itself, and Optional of NoneType gives
    // NoneType.
    if (flat.size() == 1) return flat.front();
    // Order-independent, as union equality is.
    std::size_t sum = 0;
    // Equal unions must hash alike, or operator== would reject them at its hash test. Must run
    // before flat is moved into impl.
    for (const auto& m : flat) sum += mix(0, m.hash());
    auto impl = std::make_shared<Impl>(Impl{.kind = TypeKind::UNION, .items = std::move(flat)});
    impl->hash = mix(static_cast<std::size_t>(TypeKind::UNION), sum);
    return TypeDescriptor(std::move(impl));
}

TypeKind TypeDescriptor::kind() const {
    return impl_ ? impl_->kind : TypeKind::ABSENT;
}

const ClassInfo* TypeDescriptor::class_info() const {
    return impl_ ? impl_->cls : nullptr;
}

// The result is a reference, so the absent type needs an empty optional that outlives the call.
const std::optional<std::string>& TypeDescriptor::alias() const {
    static const std::optional<std::string> none;
    return impl_ ? impl_->alias : none;
}

std::string TypeDescriptor::type_name() const {
    switch (kind()) {
        case TypeKind::NAMED:
            return impl_->cls->name();
        case TypeKind::ANY:
            return "Any";
        case TypeKind::GENERIC:
            return impl_->alias ? *impl_->alias : impl_->origin.type_name();
        case TypeKind::UNION:
            return optional_inner(impl_->items) ? "Optional" : "Union";
        case TypeKind::UNION_FORM:
            return "Union";
        case TypeKind::ABSENT:
            return "None";
    }
    return "None";
}

std::optional<TypeDescriptor> TypeDescriptor::origin() const {
    switch (kind()) {
        case TypeKind::GENERIC:
            return impl_->origin;
        case TypeKind::UNION:
            return union_form();
        default:
            return std::nullopt;
    }
}

// The reference points into the shared node and stays valid while some descriptor still holds that
// node.
const std::vector<TypeDescriptor>& TypeDescriptor::arguments() const {
    return impl_ ? impl_->items : no_items();
}

bool TypeDescriptor::is_subclass_of(const TypeDescriptor& other) const {
    // The two is_class tests come first because impl_ is null for an absent type and cls is null
    // for the other kinds.
    return is_class() && other.is_class() && impl_->cls->is_subclass_of(*other.impl_->cls);
}

std::string TypeDescriptor::text() const {
    switch (kind()) {
        case TypeKind::GENERIC:
            if (impl_->items.empty()) return type_name();
            return type_name() + "[" + join_texts(impl_->items) + "]";
        case TypeKind::UNION:
            // Tested before the general form, so int with NoneType prints as "Optional[int]" in
            // either member order.
            if (const TypeDescriptor* inner = optional_inner(impl_->items))
                return "Optional[" + inner->text() + "]";
            return "Union[" + join_texts(impl_->items) + "]";
        default:
            return type_name();
    }
}

bool operator==(const TypeDescriptor& a, const TypeDescriptor& b) {
    // Also settles two absent types, whose pointers are both null. If just one is absent, the kind
    // test below returns false, so both pointers can be dereferenced after it.
    if (a.impl_ == b.impl_) return true;
    if (a.kind() != b.kind() || a.hash() != b.hash()) return false;
    const auto& x = *a.impl_;
    const auto& y = *b.impl_;
    switch (x.kind) {
        case TypeKind::NAMED:
            return x.cls == y.cls;
        case TypeKind::GENERIC:
            return x.alias == y.alias && x.origin == y.origin && x.items == y.items;
        case TypeKind::UNION:
            // Members within a union are distinct, so equal sizes plus every member of x being
            // found in y prove that the sets are equal.
            return x.items.size() == y.items.size() &&
                   std::all_of(x.items.begin(), x.items.end(), [&y](const TypeDescriptor& m) {
                       return std::find(y.items.begin(), y.items.end(), m) != y.items.end();
                   });
        default:
            return true;  // any, union form: no content
    }
}

std::size_t TypeDescriptor::hash() const noexcept {
    return impl_ ? impl_->hash : kAbsentHash;
}

std::ostream& operator<<(std::ostream& os, const TypeDescriptor& t) {
    return os << t.text();
}

TypeDescriptor type_of(const Value& value) {
    return TypeDescriptor::named(value.class_info());
}

bool is_instance(const Value& value, const TypeDescriptor& type) {
    const ClassInfo& cls = value.class_info();
    switch (type.kind()) {
        case TypeKind::NAMED:
            return cls.is_subclass_of(*type.class_info());
        case TypeKind::GENERIC:
            // A bare List has no arguments and is checked as its origin class. List[int] is
            // refused, because element types are not examined here.
            if (!type.arguments().empty()) refuse("The parameterised generic " + type.text());
            return cls.is_subclass_of(*type.origin()->class_info());
        case TypeKind::UNION:
            for (const auto& m : type.arguments()) {
                // Any inside a union is skipped rather than refused, so Optional[Any] accepts null
                // but not 5. Member order matters: for Union[int, List[str]], 5 matches int and
                // returns, while a string goes on to List[str] and throws TypeError.
                if (m.kind() == TypeKind::ANY) continue;
                if (is_instance(value, m)) return true;
            }
            return false;
        case TypeKind::ANY:
            refuse("Any");
        case TypeKind::UNION_FORM:
            refuse("The union form");
        case TypeKind::ABSENT:
            refuse("An absent type");
    }
    return false;
}

// This and the nine accessors after it build their descriptor on the first call and return the
// same object afterwards, so repeated comparisons usually end at the pointer test.
const TypeDescriptor& int_type() {
    static const TypeDescriptor t = TypeDescriptor::named(int_class());
    return t;
}
const TypeDescriptor& float_type() {
    static const TypeDescriptor t = TypeDescriptor::named(float_class());
    return t;
}
const TypeDescriptor& bool_type() {
    static const TypeDescriptor t = TypeDescriptor::named(bool_class());
    return t;
}
const TypeDescriptor& str_type() {
    static const TypeDescriptor t = TypeDescriptor::named(str_class());
    return t;
}
const TypeDescriptor& list_type() {
    static const TypeDescriptor t = TypeDescriptor::named(list_class());
    return t;
}
const TypeDescriptor& dict_type() {
    static const TypeDescriptor t = TypeDescriptor::named(dict_class());
    return t;
}
const TypeDescriptor& none_type() {
    static const TypeDescriptor t = TypeDescriptor::named(none_class());
    return t;
}
const TypeDescriptor& dataset_type() {
    static const TypeDescriptor t = TypeDescriptor::named(models::DataSet::static_class_info());
    return t;
}
const TypeDescriptor& parameter_type() {
    static const TypeDescriptor t = TypeDescriptor::named(models::Parameter::static_class_info());
    return t;
}
const TypeDescriptor& ndarray_type() {
    static const TypeDescriptor t = TypeDescriptor::named(ndarray_class());
    return t;
}

// Without an alias this prints as "list[...]" and is not equal to List(element), although
// type_text gives the same text for both.
TypeDescriptor list_of(const TypeDescriptor& element) {
    return TypeDescriptor::generic(list_type(), {element});
}
TypeDescriptor List(const TypeDescriptor& element) {
    return TypeDescriptor::generic(list_type(), {element}, "List");
}
// A generic without arguments, not the named list_type(): the two are unequal, yet is_instance
// treats them alike.
TypeDescriptor List() {
    return TypeDescriptor::generic(list_type(), {}, "List");
}
TypeDescriptor dict_of(const TypeDescriptor& key, const TypeDescriptor& value) {
    // Key first, then value: printing, hashing and equality all depend on this order.
    return TypeDescriptor::generic(dict_type(), {key, value});
}
TypeDescriptor Dict(const TypeDescriptor& key, const TypeDescriptor& value) {
    return TypeDescriptor::generic(dict_type(), {key, value}, "Dict");
}
TypeDescriptor Dict() {
    return TypeDescriptor::generic(dict_type(), {}, "Dict");
}
TypeDescriptor Union(const std::vector<TypeDescriptor>& members) {
    return TypeDescriptor::union_of(members);
}
// Flattening applies here too: Optional(Optional(X)) equals Optional(X), and Optional(Union[A, B])
// is a three-member union that prints as "Union[...]".
TypeDescriptor Optional(const TypeDescriptor& inner) {
    return TypeDescriptor::union_of({inner, none_type()});
}
TypeDescriptor Any() {
    return TypeDescriptor::any();
}
TypeDescriptor absent() {
    return TypeDescriptor();
}

}  // namespace ombrel::nodes
