/*
 * Checks how type descriptors print, compare, hash, break down into origin and arguments, relate
 * as subclasses and answer instance checks. Most tests are tables of cases walked by one loop, so
 * a new rule is usually a new row. Descriptor equality comes first in importance: the other tests
 * compare origins, arguments and the results of type_of() with it. The local classes supply
 * ClassInfo objects beyond the built-in ones, to show that a class is told apart by its ClassInfo
 * and not by its name.
 */
#include "tulmex_ombrel/nodes/types.hpp"

#include <gtest/gtest.h>

#include <unordered_map>

#include "platform/support/error.hpp"
#include "tulmex_ombrel/models/dataset.hpp"
#include "tulmex_ombrel/nodes/value.hpp"

using namespace ombrel::nodes;
using ombrel::ClassInfo;
using T = TypeDescriptor;

namespace {

const T& DS() {
    return dataset_type();
}
const T& P() {
    return parameter_type();
}

// A plug-in's data-set class and a plug-in value class, each with its own ClassInfo.
class MyDataSet : public ombrel::models::DataSet {
  public:
    using DataSet::DataSet;
    // Makes a value held as a DataSet still report MyDataSet; TypeOfValues and IsInstance both
    // depend on it.
    const ClassInfo& class_info() const override { return info(); }
    // Naming DataSet's ClassInfo as the base is what makes MyDataSet a subclass in the checks
    // below. The local static gives every caller the same object.
    static const ClassInfo& info() {
        static const ClassInfo i("MyDataSet", {&DataSet::static_class_info()});
        return i;
    }
};

// Shares its name with other_design_class() but is a separate object, so a comparison by name
// alone would make the two equal and fail the tests.
const ClassInfo& design_class() {
    static const ClassInfo i("Design");
    return i;
}
const ClassInfo& other_design_class() {  // same name, another class
    static const ClassInfo i("Design");
    return i;
}

}  // namespace

// Lower-case and capitalised generics keep their own spelling. A union of two members prints as
// Optional when one is NoneType, in whichever order they were given; with three members it prints
// as Union and lists NoneType. An absent type prints None, while the type of the null value prints
// NoneType.
TEST(TypeDescriptor, TypeNameAndText) {
    struct Case {
        T type;
        const char* name;
        const char* text;
    } cases[] = {
        {list_of(DS()), "list", "list[DataSet]"},
        {List(DS()), "List", "List[DataSet]"},
        {List(), "List", "List"},
        {dict_of(str_type(), int_type()), "dict", "dict[str, int]"},
        {Dict(str_type(), int_type()), "Dict", "Dict[str, int]"},
        {Dict(), "Dict", "Dict"},
        {Optional(DS()), "Optional", "Optional[DataSet]"},
        {Union({none_type(), DS()}), "Optional", "Optional[DataSet]"},
        {Union({DS(), P()}), "Union", "Union[DataSet, Parameter]"},
        {Optional(Union({DS(), P()})), "Union", "Union[DataSet, Parameter, NoneType]"},
        {Optional(List(DS())), "Optional", "Optional[List[DataSet]]"},
        {list_of(Optional(DS())), "list", "list[Optional[DataSet]]"},
        {Any(), "Any", "Any"},
        {none_type(), "NoneType", "NoneType"},
        {bool_type(), "bool", "bool"},
        {ndarray_type(), "ndarray", "ndarray"},
        {T::named(design_class()), "Design", "Design"},
        {T::union_form(), "Union", "Union"},
        {absent(), "None", "None"},
        {T(), "None", "None"},
    };
    for (const auto& c : cases) {
        // The row's text is streamed because several rows share a short name such as Union, which
        // alone would not tell which one failed.
        EXPECT_EQ(c.type.type_name(), c.name) << c.text;
        EXPECT_EQ(c.type.text(), c.text);
    }
}

TEST(TypeDescriptor, OriginAndArguments) {
    // Both spellings lead back to the plain list class, and so does a bare List() that has no
    // arguments.
    for (const T& t : {list_of(DS()), List(DS()), List()}) EXPECT_EQ(t.origin(), list_type()) << t;
    for (const T& t : {dict_of(str_type(), int_type()), Dict()})
        EXPECT_EQ(t.origin(), dict_type()) << t;
    // Optional has no origin of its own: it is a union whose arguments are the given type and
    // NoneType.
    EXPECT_EQ(Optional(DS()).origin(), T::union_form());
    // The plain list class has no origin, unlike the bare List(), so an origin is what separates a
    // generic from the class behind it.
    for (const T& t : {list_type(), dict_type(), Any(), absent(), T::union_form()})
        EXPECT_FALSE(t.origin().has_value()) << t;

    EXPECT_TRUE(List().arguments().empty());
    EXPECT_EQ(Optional(DS()).arguments(), (std::vector<T>{DS(), none_type()}));
    EXPECT_EQ(dict_of(str_type(), int_type()).arguments(),
              (std::vector<T>{str_type(), int_type()}));
    EXPECT_TRUE(DS().arguments().empty());

    // A plain class is the one form that counts here; a bare List() does not, although it prints
    // as a single name.
    EXPECT_TRUE(DS().is_class());
    for (const T& t : {List(), Optional(DS()), Any(), absent(), T::union_form()})
        EXPECT_FALSE(t.is_class());
}

// Arguments of a generic are compared in order, members of a union in any order: dict[str, int]
// differs from dict[int, str], but Union[DataSet, Parameter] equals Union[Parameter, DataSet]. The
// lower-case and capitalised forms stay unequal even with the same arguments.
TEST(TypeDescriptor, Equality) {
    struct Case {
        T a, b;
        bool equal;
    } cases[] = {
        {list_of(DS()), List(DS()), false},
        {List(DS()), List(DS()), true},
        {list_of(DS()), list_of(P()), false},
        {List(), List(DS()), false},
        {List(), list_type(), false},
        {Dict(), List(), false},
        {dict_of(str_type(), int_type()), dict_of(int_type(), str_type()), false},
        {Union({DS(), P()}), Union({P(), DS()}), true},
        {Optional(DS()), Union({none_type(), DS()}), true},
        {Optional(Optional(DS())), Optional(DS()), true},
        {Union({DS(), P()}), Union({DS(), P(), none_type()}), false},
        {Union({DS(), DS()}), DS(), true},
        {Any(), Any(), true},
        {absent(), T(), true},
        {T::union_form(), T::union_form(), true},
        {Any(), absent(), false},
        {absent(), none_type(), false},
        {T::named(design_class()), T::named(other_design_class()), false},
        {T::named(design_class()), T::named(design_class()), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a << " vs " << c.b;
        // Tried both ways round, since a union comparison that looked only for a's members in b
        // would accept two members against the same two plus NoneType.
        EXPECT_EQ(c.b == c.a, c.equal) << c.b << " vs " << c.a;
        // Equal descriptors must hash alike or a hash map would miss them, so a union's hash
        // cannot depend on member order. Unequal ones may collide, so nothing is asked of them.
        if (c.equal) {
            EXPECT_EQ(c.a.hash(), c.b.hash()) << c.a;
        }
    }
}

TEST(TypeDescriptor, KeysOfAnUnorderedMap) {
    std::unordered_map<T, int> table{
        {DS(), 1}, {Union({DS(), P()}), 2}, {List(DS()), 3}, {absent(), 4}};
    // Built from the ClassInfo instead of taken from dataset_type(), yet it must find the same
    // entry.
    EXPECT_EQ(table.at(T::named(ombrel::models::DataSet::static_class_info())), 1);
    EXPECT_EQ(table.at(Union({P(), DS()})), 2);
    EXPECT_EQ(table.at(List(DS())), 3);
    EXPECT_EQ(table.at(T()), 4);
    // Uses count() because at() would throw on the missing key. List[DataSet] is in the table, and
    // list[DataSet] must not reach it.
    EXPECT_EQ(table.count(list_of(DS())), 0u);
}

TEST(TypeDescriptor, UnionsFlattenDropRepeatsAndCollapse) {
    // Dropping the repeat leaves one member, and a union of one becomes that member, so the kind
    // is NAMED.
    EXPECT_EQ(Union({DS(), DS()}).kind(), TypeKind::NAMED);
    auto three = Optional(Union({DS(), P()}));
    EXPECT_EQ(three.arguments(), (std::vector<T>{DS(), P(), none_type()}));
    // Flattened, the members read int, str, int, str, NoneType; keeping the first of each leaves
    // int, str, NoneType.
    auto nested = Union({int_type(), Union({str_type(), int_type()}), Optional(str_type())});
    // Comparing vectors is ordered, unlike == on two unions, so this also fixes the order in which
    // members are kept.
    EXPECT_EQ(nested.arguments(), (std::vector<T>{int_type(), str_type(), none_type()}));
    // With no members there is nothing to collapse to, so an empty union is an error and not an
    // absent type.
    EXPECT_THROW(Union({}), ombrel::ValueError);
    // A union is not accepted as the origin of a generic.
    EXPECT_THROW(T::generic(Optional(DS()), {DS()}), ombrel::ValueError);
}

// bool is below int, as in Python, but neither is below float: there is no numeric widening. A
// class counts as its own subclass, and a plug-in class is below its base but not the other way
// round.
TEST(TypeDescriptor, SubclassRelations) {
    struct Case {
        T a, b;
        bool sub;
    } cases[] = {
        {bool_type(), int_type(), true},
        {int_type(), float_type(), false},
        {bool_type(), float_type(), false},
        {int_type(), bool_type(), false},
        {DS(), P(), false},
        {P(), DS(), false},
        {DS(), DS(), true},
        {T::named(MyDataSet::info()), DS(), true},
        {DS(), T::named(MyDataSet::info()), false},
        {T::named(design_class()), T::named(other_design_class()), false},
        {List(), list_type(), false},  // only named descriptors relate
    };
    for (const auto& c : cases) EXPECT_EQ(c.a.is_subclass_of(c.b), c.sub) << c.a << " < " << c.b;
}

// Containers report plain list or dict whatever they hold, while a plug-in data set reports its
// own class and not DataSet.
TEST(TypeDescriptor, TypeOfValues) {
    auto reg = std::make_shared<ombrel::models::ParameterRegistry>();
    ombrel::models::Matrix one(1, 1);
    one << 1;
    struct Case {
        Value v;
        T type;
    } cases[] = {
        {Value(), none_type()},
        {Value(true), bool_type()},
        {Value(3), int_type()},
        {Value(3.0), float_type()},
        {Value("s"), str_type()},
        {Value(ValueList{}), list_type()},
        {Value(ValueMap{}), dict_type()},
        {Value(std::make_shared<ombrel::models::DataSet>("d", one, std::vector<std::int64_t>{0},
                                                         reg)),
         DS()},
        {Value(std::make_shared<MyDataSet>("d", one, std::vector<std::int64_t>{0}, reg)),
         T::named(MyDataSet::info())},
        {Value(std::make_shared<ombrel::models::Parameter>()), P()},
        {Value(NumericArray({2}, {1, 2})), ndarray_type()},
    };
    for (const auto& c : cases) EXPECT_EQ(type_of(c.v), c.type) << c.type;
}

TEST(TypeDescriptor, IsInstance) {
    auto reg = std::make_shared<ombrel::models::ParameterRegistry>();
    ombrel::models::Matrix one(1, 1);
    one << 1;
    Value ds(
        std::make_shared<ombrel::models::DataSet>("d", one, std::vector<std::int64_t>{0}, reg));
    Value mine(std::make_shared<MyDataSet>("d", one, std::vector<std::int64_t>{0}, reg));
    Value list(ValueList{Value(1)});
    // A check can also throw, so a refusal is an outcome apart from NO: it means the type cannot
    // be used for checking, not that the value fails to match.
    enum Outcome { NO, YES, REFUSED };
    struct Case {
        Value v;
        T type;
        Outcome outcome;
    } cases[] = {
        {Value(true), int_type(), YES},
        {Value(true), bool_type(), YES},
        {Value(3), bool_type(), NO},
        {Value(3), float_type(), NO},
        {Value(3.5), float_type(), YES},
        {Value(), none_type(), YES},
        {Value(), Optional(DS()), YES},
        {Value(), DS(), NO},
        {ds, Optional(DS()), YES},
        {mine, DS(), YES},
        {ds, T::named(MyDataSet::info()), NO},
        {Value(std::make_shared<ombrel::models::Parameter>()), DS(), NO},
        {list, List(), YES},
        {list, list_type(), YES},
        {Value(ValueMap{}), Dict(), YES},
        {Value(ValueMap{}), List(), NO},
        {Value(3), Union({int_type(), list_of(int_type())}), YES},
        {Value("s"), Union({int_type(), list_of(int_type())}), REFUSED},
        {Value("s"), Union({Any(), str_type()}), YES},  // Any is skipped, not matched
        {Value(3), Union({Any(), str_type()}), NO},
        {list, Union({str_type(), List()}), YES},
        {ds, Any(), REFUSED},
        {Value(), Any(), REFUSED},
        {list, List(DS()), REFUSED},
        {list, list_of(int_type()), REFUSED},
        {Value(), T::union_form(), REFUSED},
        {Value(), absent(), REFUSED},
    };
    // A union is satisfied by a matching member even if another could not be checked: 3 against
    // Union[int, list[int]] is YES through int, but "s" misses int, is left with list[int] and is
    // refused.
    for (const auto& c : cases) {
        if (c.outcome == REFUSED)
            EXPECT_THROW(is_instance(c.v, c.type), ombrel::TypeError) << c.type;
        else
            EXPECT_EQ(is_instance(c.v, c.type), c.outcome == YES)
                << type_of(c.v) << " : " << c.type;
    }
}

TEST(TypeDescriptor, RefusalsNameTheType) {
    // EXPECT_THROW would test only the exception's type, so the exception is caught by hand to
    // compare its message.
    try {
        // The value is not a list at all, yet the answer is a refusal and not false, because
        // List[DataSet] itself is what cannot be checked.
        is_instance(Value(1), List(DS()));
        FAIL() << "not refused";
    } catch (const ombrel::TypeError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The parameterised generic List[DataSet] cannot be used in an instance check");
    }
}
