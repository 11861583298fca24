// The stored form of node outputs and data sets.
#include "tulmex_ombrel/storage/value_codec.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <cmath>

#include "platform/support/error.hpp"
#include "tulmex_ombrel/models/dataset.hpp"
#include "tulmex_ombrel/nodes/value.hpp"

namespace ombrel::storage {
namespace {

using nodes::Value;

// Parameters get ids in the order they are added, so "x" is 1 and "cost" is 2; the tests look up
// "cost" by the id 2. The two set different fields, so between them they cover bounds, unit,
// flags, metadata and a negative tulmex_dbid.
std::shared_ptr<models::ParameterRegistry> registry_of_two() {
    auto r = std::make_shared<models::ParameterRegistry>();
    r->add_parameter("x", models::ParameterType::DESIGN_VARIABLE,
                     {.lower_bound = -1.0, .upper_bound = 1.0, .unit = "mm"});
    r->add_parameter(
        "cost", models::ParameterType::EVALUATION,
        {.is_objective = true, .is_constraint = true, .metadata = {{"k", 1}}, .tulmex_dbid = -5});
    return r;
}

std::shared_ptr<models::DataSet> dataset(const std::string& name,
                                         std::shared_ptr<models::ParameterRegistry> r) {
    // NaN, negative zero and a number near the top of the double range are values that a careless
    // encoding would change or lose.
    models::Matrix m(2, 3);
    m << 1, 0.5, std::nan(""), 2, -0.0, 1e308;
    return std::make_shared<models::DataSet>(name, m, std::vector<std::int64_t>{0, 1, 2},
                                             std::move(r), "described");
}

nodes::OutputsPtr round_trip(const nodes::OutputMap& outputs) {
    // The predicate and the encoder must agree, so each round trip also checks that
    // has_stored_form() accepts what encode_outputs() is about to take.
    EXPECT_TRUE(has_stored_form(outputs));
    return decode_outputs(encode_outputs(outputs));
}

// Every kind with a stored form comes back with its content: the cache-key text of a value
// covers all of it (data sets to the last matrix value, parameters, arrays, nesting).
TEST(ValueCodec, EveryStorableKindComesBackAsItWas) {
    auto shared = registry_of_two();
    // The integer is -(2^53 + 1), which a double would round to -9007199254740992. The string is
    // given its length, 7, so the NUL inside it is kept. Among the arrays, shape {2, 0} has no
    // elements, while an empty shape still holds one.
    const std::vector<Value> values = {
        Value(),
        Value(true),
        Value(std::int64_t{-9'007'199'254'740'993}),
        Value(std::nan("")),
        Value(-0.0),
        Value(std::string("t\0ext'\"", 7)),
        Value(nodes::ValueList{Value(1), Value("two"), Value(nodes::ValueList{})}),
        Value(nodes::ValueMap{{"z", Value(1)}, {"a", Value(nodes::ValueMap{})}}),
        Value(dataset("d", shared)),
        Value(shared->share_parameter(2)),
        Value(nodes::NumericArray({2, 0}, {})),
        Value(nodes::NumericArray({}, {4.5})),
        Value(nodes::NumericArray({3}, {1, std::nan(""), -1})),
    };
    for (const auto& v : values) {
        nodes::OutputMap outputs;
        outputs.insert_or_assign("output", nodes::NodeOutput{.data = v});
        const auto back = round_trip(outputs);
        // Stops here if the map came back empty, since the next line dereferences the result of
        // find().
        ASSERT_EQ(back->size(), 1u);
        const auto& out = *back->find("output");
        // Compared as text because NaN is not equal to itself, so a direct comparison of the
        // values would fail even after a perfect round trip.
        EXPECT_EQ(boost::json::serialize(nodes::key_json(out.data)),
                  boost::json::serialize(nodes::key_json(v)));
        // The kind is checked separately, so the test does not depend on the key text telling
        // every kind apart.
        EXPECT_EQ(out.data.kind(), v.kind());
        EXPECT_EQ(out.created_at, outputs.find("output")->created_at);
    }
}

TEST(ValueCodec, DataSetsSharingARegistryStillShareOneAndKeepTheirOrder) {
    auto shared = registry_of_two();
    nodes::OutputMap outputs;
    // The names go in as "second", "first", "own", which is not alphabetical, so a decoder that
    // sorted them would fail the check of keys() below.
    outputs.insert_or_assign("second", nodes::NodeOutput{.data = dataset("b", shared)});
    outputs.insert_or_assign("first", nodes::NodeOutput{.data = dataset("a", shared)});
    outputs.insert_or_assign("own", nodes::NodeOutput{.data = dataset("c", registry_of_two())});
    const auto back = round_trip(outputs);
    EXPECT_EQ(back->keys(), (std::vector<std::string>{"second", "first", "own"}));
    const auto& b = back->find("second")->data.as_dataset();
    const auto& a = back->find("first")->data.as_dataset();
    const auto& c = back->find("own")->data.as_dataset();
    EXPECT_EQ(a->registry(), b->registry());
    // Identity is what counts here, not content: both registries come from registry_of_two() and
    // hold the same parameters, yet they must stay two objects.
    EXPECT_NE(a->registry(), c->registry());
    EXPECT_EQ(a->registry()->get_parameter(2)->tulmex_dbid, -5);
    // Ids 1 and 2 are taken. If the counter were not restored, a parameter added after decoding
    // could be given an id already in use.
    EXPECT_EQ(a->registry()->next_id(), 3);
    EXPECT_EQ(a->text_form(), outputs.find("first")->data.as_dataset()->text_form());
}

class Opaque : public nodes::PluginObject {
  public:
    const ClassInfo& class_info() const override {
        static const ClassInfo info("Opaque", {});
        return info;
    }
    std::string text_form() const override { return "Opaque()"; }
};

// Adds no data to DataSet and differs only in its class, so a refusal can come from nothing but
// the class.
class OwnDataSet : public models::DataSet {
  public:
    explicit OwnDataSet(const DataSet& base) : DataSet(base) {}
    const ClassInfo& class_info() const override {
        static const ClassInfo info("OwnDataSet", {&DataSet::static_class_info()});
        return info;
    }
};

// Plug-in objects and data sets of a plug-in's class have no stored form, also deep inside.
TEST(ValueCodec, PluginClassesHaveNoStoredForm) {
    auto own = std::make_shared<OwnDataSet>(*dataset("own", registry_of_two()));
    // The third value hides the object in a map inside a list, so a check of the outermost kind
    // alone would let it through.
    for (const Value& v :
         {Value(std::make_shared<Opaque>()), Value(own),
          Value(nodes::ValueList{
              Value(1), Value(nodes::ValueMap{{"m", Value(std::make_shared<Opaque>())}})})}) {
        nodes::OutputMap outputs;
        // A storable output sits beside the bad one: a single value without a stored form is
        // enough to refuse the whole map.
        outputs.insert_or_assign("ok", nodes::NodeOutput{.data = Value(1)});
        outputs.insert_or_assign("output", nodes::NodeOutput{.data = v});
        EXPECT_FALSE(has_stored_form(outputs));
        EXPECT_THROW(encode_outputs(outputs), ValueError);
    }
    // The parameter type is satisfied by the base class, so the encoder itself has to notice the
    // derived class.
    EXPECT_THROW(encode_dataset(*own), ValueError);
}

TEST(ValueCodec, DamagedBytesAreRefused) {
    const auto d = dataset("d", registry_of_two());
    const std::vector<std::uint8_t> good = encode_dataset(*d);
    // Shows first that the undamaged bytes decode, so the exceptions below are due to the damage.
    EXPECT_EQ(decode_dataset(good)->text_form(), d->text_form());
    std::vector<std::vector<std::uint8_t>> damaged = {
        {},
        {std::uint8_t{99}},              // an unknown format
        {good.begin(), good.end() - 1},  // cut short
    };
    auto longer = good;
    longer.push_back(0);  // bytes after the end
    damaged.push_back(longer);
    for (const auto& bytes : damaged)
        EXPECT_THROW(decode_dataset(bytes), ValueError) << bytes.size();

    nodes::OutputMap outputs;
    outputs.insert_or_assign("output", nodes::NodeOutput{.data = Value(1)});
    auto bytes = encode_outputs(outputs);
    // The integer 1 takes the last byte and its tag the one before, hence size() - 2. This index
    // depends on the layout and must move with it if the encoding of integers changes.
    bytes[bytes.size() - 2] = 42;  // the value's tag (before the one byte of the integer)
    EXPECT_THROW(decode_outputs(bytes), ValueError);
}

}  // namespace
}  // namespace ombrel::storage
