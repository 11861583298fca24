/*
 * Covers the value that passes between nodes: which kind each constructor gives, what copies
 * share, how values compare, and how they turn into JSON. Two encodings are tested side by side:
 * to_json() gives nothing when some part has no JSON form, while key_json() puts a text form in
 * its place. The ordered map and the numeric array, which values can hold, get tests of their own.
 */
#include "tulmex_ombrel/nodes/value.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <limits>

#include "platform/json/text.hpp"
#include "platform/support/error.hpp"
#include "tulmex_ombrel/models/dataset.hpp"

using namespace ombrel::nodes;
namespace models = ombrel::models;
namespace json = ombrel::json;

namespace {

// Each call builds a new data set with its own registry, so two results have the same content but
// are different objects; the identity test relies on this.
std::shared_ptr<models::DataSet> small_dataset() {
    auto reg = std::make_shared<models::ParameterRegistry>();
    models::Matrix one(1, 1);
    one << 1;
    return std::make_shared<models::DataSet>("d", one, std::vector<std::int64_t>{0}, reg);
}

// A plug-in object whose JSON form can be switched off: with as_record false, to_json() returns
// nullopt, while text_form() is the same either way.
class Model : public PluginObject {
  public:
    explicit Model(bool as_record) : as_record_(as_record) {}
    const ombrel::ClassInfo& class_info() const override {
        static const ombrel::ClassInfo info("Model");
        return info;
    }
    std::string text_form() const override { return "Model(order=2)"; }
    std::optional<boost::json::value> to_json() const override {
        if (!as_record_) return std::nullopt;
        return boost::json::object{{"order", 2}};
    }

  private:
    bool as_record_;
};

}  // namespace

TEST(Value, KindsOfTheConstructors) {
    struct Case {
        Value v;
        ValueKind kind;
    } cases[] = {
        {Value(), ValueKind::NONE},
        {Value(nullptr), ValueKind::NONE},
        {Value(false), ValueKind::BOOL},
        {Value(0), ValueKind::INT},
        {Value(std::uint64_t{7}), ValueKind::INT},
        {Value(0.0), ValueKind::FLOAT},
        {Value("text"), ValueKind::STRING},
        {Value(ValueList{1, "a"}), ValueKind::LIST},
        {Value(ValueMap{{"a", 1}}), ValueKind::MAP},
        {Value(small_dataset()), ValueKind::DATASET},
        {Value(std::make_shared<models::Parameter>()), ValueKind::PARAMETER},
        {Value(NumericArray({}, {1.0})), ValueKind::ARRAY},
        {Value(std::make_shared<Model>(true)), ValueKind::OBJECT},
        // An empty pointer is null, never a value that crashes on use.
        {Value(std::shared_ptr<models::DataSet>()), ValueKind::NONE},
        {Value(std::shared_ptr<Model>()), ValueKind::NONE},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.kind(), c.kind) << c.v.class_info().name();
    // Integers are held as signed 64-bit numbers, so this one has no place; it must be refused and
    // not wrap round to -1.
    EXPECT_THROW(Value(std::numeric_limits<std::uint64_t>::max()), ombrel::ValueError);
}

TEST(Value, CopiesShareThePointee) {
    Value list(ValueList{1, 2, 3});
    Value map(ValueMap{{"k", "v"}});
    Value text(std::string(1000, 'x'));
    auto ds = small_dataset();
    Value dsv(ds);
    Value list2 = list, map2 = map, text2 = text, dsv2 = dsv;
    // Compares addresses, not contents, since a deep copy would also be equal. Copying a value
    // thus costs the same however large the list, map or string is.
    EXPECT_EQ(&list.as_list(), &list2.as_list());
    EXPECT_EQ(&map.as_map(), &map2.as_map());
    EXPECT_EQ(&text.as_string(), &text2.as_string());
    EXPECT_EQ(dsv2.as_dataset().get(), ds.get());
    EXPECT_EQ(dsv, dsv2);
    EXPECT_NE(dsv, Value(small_dataset()));  // data sets compare by identity
}

TEST(Value, AccessorsRefuseOtherKinds) {
    try {
        Value(3).as_dataset();
        FAIL() << "not refused";
    } catch (const ombrel::TypeError& e) {
        // The message names both the kind asked for and the type actually held.
        EXPECT_STREQ(e.what(), "Expected a DataSet value, got int");
    }
    // Accessors do not convert. Although bool counts as a subclass of int in instance checks,
    // as_int() refuses true, and as_float() refuses the integer 1.
    EXPECT_THROW(Value(true).as_int(), ombrel::TypeError);
    EXPECT_THROW(Value(1).as_float(), ombrel::TypeError);
    EXPECT_THROW(Value().as_list(), ombrel::TypeError);
    EXPECT_EQ(Value(true).as_bool(), true);
    EXPECT_EQ(Value(-5).as_int(), -5);
}

TEST(Value, EqualityByContentForPlainValues) {
    EXPECT_EQ(Value(ValueList{1, "a", ValueMap{{"x", 0.5}}}),
              Value(ValueList{1, "a", ValueMap{{"x", 0.5}}}));
    // The kind is part of equality: 1, 1.0 and true are three different values.
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(true), Value(1));
    // Maps compare as ordered sequences, so the same pairs in another order are unequal.
    EXPECT_NE(Value(ValueMap{{"a", 1}, {"b", 2}}), Value(ValueMap{{"b", 2}, {"a", 1}}));
}

TEST(ValueMap, KeepsInsertionOrderAndReplacesInPlace) {
    ValueMap m;
    m.insert_or_assign("b", 1);
    m.insert_or_assign("a", 2);
    // Assigning to an existing key changes its value but not its place, so the keys stay b, a
    // while b now holds 3.
    m.insert_or_assign("b", 3);
    std::vector<std::string> keys;
    for (const auto& [k, v] : m) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(m.at("b").as_int(), 3);
    // A missing key gives a null pointer from find() but a ValueError from at(), so callers of
    // find() must test the result.
    EXPECT_EQ(m.find("c"), nullptr);
    EXPECT_THROW(m.at("c"), ombrel::ValueError);
}

TEST(ValueJson, RoundTripKeepsOrderAndKinds) {
    // The keys z, a, m are deliberately out of alphabetical order, so a map that sorted them would
    // fail the text comparison at the end.
    auto doc = boost::json::parse(R"({"z":1,"a":[true,null,2.5,"s",{"k":-3}],"m":{}})");
    Value v = from_json(doc);
    EXPECT_TRUE(v.as_map().at("a").as_list()[2].is_float());
    EXPECT_TRUE(v.as_map().at("z").is_int());
    auto back = to_json(v);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(json::write(*back), R"({"z":1,"a":[true,null,2.5,"s",{"k":-3}],"m":{}})");

    // The largest signed 64-bit number is read exactly; one more, which the JSON parser still
    // accepts as an unsigned number, is refused by from_json().
    EXPECT_EQ(from_json(boost::json::parse("9223372036854775807")).as_int(), INT64_MAX);
    EXPECT_THROW(from_json(boost::json::parse("9223372036854775808")), ombrel::ValueError);
}

// One element without a JSON form leaves the whole container without one: a list of 1 and a data
// set gives nothing, not a shortened list. The parameter row shows that unset fields are written
// out, as null or with their defaults.
TEST(ValueJson, ValuesTheEncodingDoesNotKnowHaveNoJson) {
    auto param = std::make_shared<models::Parameter>(
        models::Parameter{.name = "span", .lower_bound = 0.5, .upper_bound = 2.0});
    struct Case {
        Value v;
        const char* json;  // nullptr: no JSON form
    } cases[] = {
        {Value(small_dataset()), nullptr},
        {Value(ValueList{1, small_dataset()}), nullptr},
        {Value(ValueMap{{"a", NumericArray({1}, {1.0})}}), nullptr},
        {Value(std::make_shared<Model>(false)), nullptr},
        {Value(std::make_shared<Model>(true)), R"({"order":2})"},
        {Value(ValueList{param}),
         R"([{"tulmex_dbid":null,"name":"span","type":"design_variable","lower_bound":0.5,)"
         R"("upper_bound":2.0,"unit":null,"description":null,"is_objective":false,)"
         R"("is_constraint":false,"metadata":{}}])"},
    };
    for (const auto& c : cases) {
        auto j = to_json(c.v);
        // The placeholder keeps a missing result from being dereferenced, so it shows up as an
        // ordinary mismatch.
        if (c.json)
            EXPECT_EQ(j ? json::write(*j) : "(none)", c.json);
        else
            EXPECT_FALSE(j.has_value()) << json::write(*j);
    }
}

// Objects inside lists and maps are replaced by their text, so a key can be made even from values
// that to_json() turns down.
TEST(ValueJson, KeyJsonWritesTextFormsAtAnyDepth) {
    auto ds = small_dataset();
    auto param = std::make_shared<models::Parameter>(
        models::Parameter{.name = "drag", .type = models::ParameterType::EVALUATION});
    Value v(ValueMap{{"sets", ValueList{ds, Value()}},
                     {"p", param},
                     {"a", NumericArray({2}, {0.5, std::numeric_limits<double>::quiet_NaN()})},
                     {"m", std::make_shared<Model>(true)}});
    auto key = key_json(v);
    EXPECT_EQ(key.at("sets").at(0).as_string(), ds->text_form());
    EXPECT_EQ(key.at("p").as_string(), "drag (evaluation)");
    // The text form can carry NaN, which standard JSON has no number for. The comma in (2,) marks
    // a shape with a single dimension, as Python writes it.
    EXPECT_EQ(key.at("a").as_string(), "ndarray(shape=(2,), values=[0.5, NaN])");
    // This object does have a JSON form, yet the key uses its text form all the same.
    EXPECT_EQ(key.at("m").as_string(), "Model(order=2)");
}

TEST(NumericArray, ShapeAndNestedLists) {
    // The shape asks for 2 x 2 = 4 values and only three are given.
    EXPECT_THROW(NumericArray({2, 2}, {1, 2, 3}), ombrel::ValueError);
    // An empty shape is a scalar, which needs exactly one value, so having none is an error.
    EXPECT_THROW(NumericArray({}, {}), ombrel::ValueError);
    struct Case {
        NumericArray a;
        const char* json;
    } cases[] = {
        {NumericArray({}, {2.5}), "2.5"},
        {NumericArray({3}, {1, 2, 3}), "[1.0,2.0,3.0]"},
        {NumericArray({2, 3}, {1, 2, 3, 4, 5, 6}), "[[1.0,2.0,3.0],[4.0,5.0,6.0]]"},
        {NumericArray({2, 1, 2}, {1, 2, 3, 4}), "[[[1.0,2.0]],[[3.0,4.0]]]"},
        {NumericArray({0, 3}, {}), "[]"},
        {NumericArray({2, 0}, {}), "[[],[]]"},
    };
    // The last dimension varies fastest: shape (2, 1, 2) splits 1, 2, 3, 4 into [[1, 2]] and [[3,
    // 4]]. A zero extent stops the nesting where it occurs, so (0, 3) gives [] and (2, 0) gives
    // two empty lists.
    for (const auto& c : cases) EXPECT_EQ(json::write(c.a.to_json()), c.json);
    EXPECT_EQ(NumericArray({2, 2}, {1, 2, 3, 4}).text_form(),
              "ndarray(shape=(2, 2), values=[1.0, 2.0, 3.0, 4.0])");
}
