/*
 * Feeds values to record types built at run time and checks what validation stores, or which error
 * type, message and location it reports. Most tests are tables of cases passed through check,
 * which wraps one type in a one-field record, so the locations they expect begin with v. The later
 * tests build nested and multi-field records directly, to cover the collecting of errors, unknown
 * members, derived types and defaults. Expected messages are compared literally, so a change of
 * wording in validation must be made here too.
 */
#include "platform/record/record.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <limits>

#include "platform/support/clock.hpp"

namespace bj = boost::json;
using namespace ombrel::record;

namespace {

// The order of the values matters, since the refusal message lists them as declared: 'low', 'mid'
// or 'high'.
const auto kLevel =
    std::make_shared<const EnumType>(EnumType{.name = "Level", .values = {"low", "mid", "high"}});

// Validates {"v": input} against a one-field record; the value stored or the one error.
struct Outcome {
    // Empty when the input was refused. A stored null is a present optional holding a JSON null,
    // so an accepted null is still told apart from a refusal.
    std::optional<bj::value> value;
    // Filled through the out parameter of try_validate, so a refused case can be inspected without
    // catching an exception.
    std::vector<FieldError> errors;
};

// Builds a new record type on each call, so one case cannot affect the next. Constraints and the
// non-finite allowance are set on the field v, not on the element types inside it.
Outcome check(Type type, const bj::value& input, Constraints c = {},
              bool allow_non_finite = false) {
    auto t = RecordType::make(
        {.name = "T",
         .fields = {
             {.name = "v", .type = type, .constraints = c, .allow_non_finite = allow_non_finite}}});
    Outcome out;
    // The result of try_validate tests false on a refusal; value then stays empty and errors tells
    // why.
    if (auto r = t->try_validate(bj::object{{"v", input}}, out.errors)) out.value = r->get("v");
    return out;
}

// Joins the parts with dots and writes list indexes in decimal: the parts v, 1, 1 become v.1.1. An
// index 1 and a member named "1" give the same text, so a test that must tell them apart has to
// compare the JSON form.
std::string loc_text(const Loc& loc) {
    std::string s;
    for (const auto& p : loc) {
        // s is still empty at the first part, so the text gets no leading dot.
        s += s.empty() ? "" : ".";
        // Whatever is not a string is read as an int64; std::get throws if the part holds anything
        // else.
        s += std::holds_alternative<std::string>(p) ? std::get<std::string>(p)
                                                    : std::to_string(std::get<std::int64_t>(p));
    }
    return s;
}

}  // namespace

// Inputs go through JSON text, so the kind the parser picks is part of each case: 3 arrives as
// int64, 3.0 as double and 18446744073709551615 as uint64.
TEST(Validate, TypesAndCoercions) {
    // Integers take a double without a fraction and numbers take an integer. Containers convert
    // their elements by the same rules, so {"a": 1.0} in a map of integers is stored as {"a": 1}.
    // Timestamps are stored in one text form: a space separator becomes T, a zero fraction is
    // dropped and .5 is filled up to .500000.
    struct Accepted {
        Type type;
        const char* input;
        const char* stored;
    } accepted[] = {
        {string_t(), R"("héllo")", R"("héllo")"},
        {integer_t(), "3", "3"},
        {integer_t(), "3.0", "3"},
        {integer_t(), "-0.0", "0"},
        {number_t(), "3", "3.0"},
        {number_t(), "2.5", "2.5"},
        {boolean_t(), "false", "false"},
        {any_t(), R"({"a": [1, null]})", R"({"a": [1, null]})"},
        {optional(integer_t()), "null", "null"},
        {optional(integer_t()), "4.0", "4"},
        {list_of(number_t()), "[1, 2.5]", "[1.0, 2.5]"},
        {map_of(integer_t()), R"({"a": 1.0})", R"({"a": 1})"},
        {enum_of(kLevel), R"("mid")", R"("mid")"},
        {timestamp_t(), R"("2024-03-05T10:20:30.000000")", R"("2024-03-05T10:20:30")"},
        {timestamp_t(), R"("2024-03-05 10:20:30.5")", R"("2024-03-05T10:20:30.500000")"},
    };
    for (const auto& c : accepted) {
        Outcome o = check(c.type, bj::parse(c.input));
        // An assertion that ends the test is needed, because the next lines read the optional.
        ASSERT_TRUE(o.value) << c.input << ": " << (o.errors.empty() ? "" : o.errors[0].msg);
        // Boost.JSON does not count an int64 equal to a double, so this also fixes the kinds of
        // elements inside lists and maps, which kind() on the outer value does not reach.
        EXPECT_EQ(*o.value, bj::parse(c.stored)) << c.input;
        // Stored numbers keep the field's kind: integers as int64, numbers as double.
        EXPECT_EQ(o.value->kind(), bj::parse(c.stored).kind()) << c.input;
    }

    // Nothing is parsed out of a string except timestamps: "3" is no integer and "true" no
    // boolean. Integers have separate errors for a fraction (3.5) and for a whole number beyond
    // int64 (1e30). A timestamp that is not text gives datetime_type, while bad text gives
    // datetime_parsing, which covers dates absent from the calendar such as 30 February.
    struct Refused {
        Type type;
        const char* input;
        const char* error_type;
        const char* msg;
    } refused[] = {
        {string_t(), "1", "string_type", "Input should be a valid string"},
        {string_t(), "null", "string_type", "Input should be a valid string"},
        {integer_t(), "3.5", "int_from_float",
         "Input should be a valid integer, got a number with a fractional part"},
        {integer_t(), R"("3")", "int_type", "Input should be a valid integer"},
        {integer_t(), "true", "int_type", "Input should be a valid integer"},
        {integer_t(), "1e30", "int_parsing_size",
         "Unable to parse input as an integer, exceeded maximum size"},
        {integer_t(), "18446744073709551615", "int_parsing_size",
         "Unable to parse input as an integer, exceeded maximum size"},
        {number_t(), R"("1.5")", "float_type", "Input should be a valid number"},
        {boolean_t(), "1", "bool_type", "Input should be a valid boolean"},
        {boolean_t(), R"("true")", "bool_type", "Input should be a valid boolean"},
        {list_of(string_t()), R"("a")", "list_type", "Input should be a valid list"},
        {map_of(any_t()), "[]", "dict_type", "Input should be a valid dictionary"},
        {enum_of(kLevel), R"("LOW")", "enum", "Input should be 'low', 'mid' or 'high'"},
        {enum_of(kLevel), "1", "enum", "Input should be 'low', 'mid' or 'high'"},
        {timestamp_t(), "0", "datetime_type", "Input should be a valid datetime"},
        {timestamp_t(), R"("2024-13-05T10:20:30")", "datetime_parsing",
         "Input should be a valid datetime, expected YYYY-MM-DDTHH:MM:SS[.ffffff]"},
        {timestamp_t(), R"("2024-02-30T10:20:30")", "datetime_parsing",
         "Input should be a valid datetime, expected YYYY-MM-DDTHH:MM:SS[.ffffff]"},
        {timestamp_t(), R"("2024-03-05T10:20:30.-5")", "datetime_parsing",
         "Input should be a valid datetime, expected YYYY-MM-DDTHH:MM:SS[.ffffff]"},
        {timestamp_t(), R"("yesterday")", "datetime_parsing",
         "Input should be a valid datetime, expected YYYY-MM-DDTHH:MM:SS[.ffffff]"},
    };
    for (const auto& c : refused) {
        Outcome o = check(c.type, bj::parse(c.input));
        EXPECT_FALSE(o.value) << c.input;
        // One bad value must give exactly one error; the test stops otherwise, since errors[0] is
        // read next.
        ASSERT_EQ(o.errors.size(), 1u) << c.input;
        EXPECT_EQ(o.errors[0].type, c.error_type) << c.input;
        EXPECT_EQ(o.errors[0].msg, c.msg) << c.input;
        // These inputs fail as a whole and not in an element, so the location is the field alone.
        EXPECT_EQ(loc_text(o.errors[0].loc), "v") << c.input;
    }
}

// The last value is joined with "or" and those before it with commas, so a single value needs
// neither.
TEST(Validate, EnumerationMessageListsEveryValue) {
    struct Case {
        std::vector<std::string> values;
        const char* msg;
    } cases[] = {
        {{"a"}, "Input should be 'a'"},
        {{"a", "b"}, "Input should be 'a' or 'b'"},
        {{"a", "b", "c", "d"}, "Input should be 'a', 'b', 'c' or 'd'"},
    };
    for (const auto& c : cases) {
        auto e = std::make_shared<const EnumType>(EnumType{.name = "E", .values = c.values});
        // The literal converts to a JSON string, and z is in none of the lists, so each case is
        // refused.
        Outcome o = check(enum_of(e), "z");
        ASSERT_EQ(o.errors.size(), 1u);
        EXPECT_EQ(o.errors[0].msg, c.msg);
    }
}

// Limits are tried at or close to their bound: 1 passes ge 1 and 0 does not, while 10 fails lt 10.
// A limit reaches through optional, where null has nothing to compare and passes. On an any field
// it applies only to a value it suits, so -1 fails ge 0 but a text passes.
TEST(Validate, Constraints) {
    // The noun follows the bound: 1 gives "character" or "item", 3 gives "characters". List
    // messages also end with the actual count, as in "not 1" for [1] against a minimum of 2.
    struct Case {
        Type type;
        Constraints c;
        const char* input;
        const char* error_type;  // nullptr: accepted
        const char* msg;
    } cases[] = {
        {integer_t(), {.ge = 1}, "1", nullptr, ""},
        {integer_t(),
         {.ge = 1},
         "0",
         "greater_than_equal",
         "Input should be greater than or equal to 1"},
        {number_t(), {.gt = 0}, "0", "greater_than", "Input should be greater than 0"},
        {number_t(), {.gt = 0}, "1e-300", nullptr, ""},
        {number_t(),
         {.le = 2.5},
         "2.6",
         "less_than_equal",
         "Input should be less than or equal to 2.5"},
        {integer_t(), {.lt = 10}, "10", "less_than", "Input should be less than 10"},
        {optional(integer_t()), {.ge = 1}, "null", nullptr, ""},
        {optional(integer_t()),
         {.ge = 1},
         "0",
         "greater_than_equal",
         "Input should be greater than or equal to 1"},
        {string_t(),
         {.min_length = 1},
         R"("")",
         "string_too_short",
         "String should have at least 1 character"},
        // Lengths count code points: "ééé" is 6 bytes, 3 characters.
        {string_t(), {.max_length = 3}, R"("ééé")", nullptr, ""},
        {string_t(),
         {.max_length = 3},
         R"("éééé")",
         "string_too_long",
         "String should have at most 3 characters"},
        {list_of(integer_t()),
         {.min_length = 2},
         "[1]",
         "too_short",
         "List should have at least 2 items after validation, not 1"},
        {list_of(integer_t()),
         {.max_length = 1},
         "[1, 2]",
         "too_long",
         "List should have at most 1 item after validation, not 2"},
        {any_t(),
         {.ge = 0},
         "-1",
         "greater_than_equal",
         "Input should be greater than or equal to 0"},
        {any_t(), {.ge = 0}, R"("text")", nullptr, ""},
    };
    for (const auto& c : cases) {
        Outcome o = check(c.type, bj::parse(c.input), c.c);
        // For accepted cases only the acceptance is checked, not the stored value.
        if (!c.error_type) {
            EXPECT_TRUE(o.value) << c.input;
            continue;
        }
        ASSERT_EQ(o.errors.size(), 1u) << c.input;
        EXPECT_EQ(o.errors[0].type, c.error_type) << c.input;
        EXPECT_EQ(o.errors[0].msg, c.msg) << c.input;
    }
}

// JSON text has no NaN or infinity, so such values reach a record only from code or from a
// number that overflowed; a field refuses them unless it declares that it holds them.
TEST(Validate, NonFiniteNumbersNeedTheFieldsAllowance) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Shared by the finite_number cases; refusals caused by a limit have other messages.
    const char* kMsg = "Input should be a finite number";
    struct Case {
        const char* what;
        Type type;
        bj::value input;
        // Set on the field, yet it also covers numbers nested in the field's lists, maps and
        // optionals.
        bool allow;
        Constraints c;
        const char* error_type;  // nullptr: accepted
        // The path as loc_text writes it, with indexes from zero: v.1.1 is the second element of
        // the second inner list.
        const char* loc;
    } cases[] = {
        {"infinity", number_t(), inf, false, {}, "finite_number", "v"},
        {"negative infinity", number_t(), -inf, false, {}, "finite_number", "v"},
        {"NaN", number_t(), nan, false, {}, "finite_number", "v"},
        {"largest double", number_t(), std::numeric_limits<double>::max(), false, {}, nullptr, ""},
        {"inside optional", optional(number_t()), inf, false, {}, "finite_number", "v"},
        {"list element",
         list_of(number_t()),
         bj::array{1.0, -inf},
         false,
         {},
         "finite_number",
         "v.1"},
        {"nested list element",
         list_of(list_of(number_t())),
         bj::array{bj::array{1.0}, bj::array{2.0, nan}},
         false,
         {},
         "finite_number",
         "v.1.1"},
        {"map value",
         map_of(number_t()),
         bj::object{{"a", 1.0}, {"b", inf}},
         false,
         {},
         "finite_number",
         "v.b"},
        {"integer field", integer_t(), inf, false, {}, "finite_number", "v"},
        // An any field keeps whatever it is given; it is not a number field.
        {"any field", any_t(), inf, false, {}, nullptr, ""},
        {"allowed", number_t(), -inf, true, {}, nullptr, ""},
        {"allowed list element", list_of(number_t()), bj::array{nan}, true, {}, nullptr, ""},
        {"allowed map value",
         optional(map_of(number_t())),
         bj::object{{"a", inf}},
         true,
         {},
         nullptr,
         ""},
        // The allowance does not lift the limits: an infinity is above every bound, NaN fails all.
        {"allowed above a limit", number_t(), inf, true, {.le = 10}, "less_than_equal", "v"},
        {"allowed NaN against a limit",
         number_t(),
         nan,
         true,
         {.ge = 0},
         "greater_than_equal",
         "v"},
    };
    for (const auto& c : cases) {
        // Names the case in each failure below, which the input alone could not do, as several
        // cases use the same infinity.
        SCOPED_TRACE(c.what);
        Outcome o = check(c.type, c.input, c.c, c.allow);
        if (!c.error_type) {
            // The streamed message is evaluated only when the assertion fails, so front() is not
            // called on the empty error list of an accepted case.
            ASSERT_TRUE(o.value) << o.errors.front().msg;
            // NaN does not equal itself, so the values are compared as serialized text.
            EXPECT_EQ(bj::serialize(*o.value), bj::serialize(c.input));
            continue;
        }
        EXPECT_FALSE(o.value);
        ASSERT_EQ(o.errors.size(), 1u);
        EXPECT_EQ(o.errors[0].type, c.error_type);
        EXPECT_EQ(loc_text(o.errors[0].loc), c.loc);
        // The view makes this a comparison of text; two const char pointers would compare
        // addresses.
        if (std::string_view(c.error_type) == "finite_number") {
            EXPECT_EQ(o.errors[0].msg, kMsg);
        }
    }

    // A record inside a field follows its own fields' declarations.
    const bj::value points = bj::object{{"p", bj::object{{"x", inf}}}};
    auto strict =
        RecordType::make({.name = "Point", .fields = {{.name = "x", .type = number_t()}}});
    // check leaves the allowance of v off in both runs, so the declaration of x alone decides the
    // outcome.
    Outcome refused = check(map_of(record_of(strict)), points);
    ASSERT_EQ(refused.errors.size(), 1u);
    EXPECT_EQ(loc_text(refused.errors[0].loc), "v.p.x");
    auto loose = RecordType::make(
        {.name = "Point", .fields = {{.name = "x", .type = number_t(), .allow_non_finite = true}}});
    EXPECT_TRUE(check(map_of(record_of(loose)), points).value);
}

// Validation goes on after a failure and reports in the order of the declared fields, not of the
// body: name comes first although the body lacks it, and bounds come before weights. Values that
// pass, such as w1 and size, add nothing.
TEST(Validate, CollectsEveryErrorWithItsFullLocation) {
    auto bound = RecordType::make(
        {.name = "Bound",
         .fields = {{.name = "lower", .type = number_t()}, {.name = "upper", .type = number_t()}}});
    auto problem =
        RecordType::make({.name = "Problem",
                          .fields = {{.name = "name", .type = string_t()},
                                     {.name = "bounds", .type = list_of(record_of(bound))},
                                     {.name = "weights", .type = map_of(number_t())},
                                     {.name = "size", .type = integer_t()}}});
    // The three bounds fail in different ways: a wrong type in lower, an absent lower, and an
    // element that is no object. The last gives one model_type error at its index, not a missing
    // error for each field.
    bj::value body = bj::parse(R"({
        "bounds": [{"lower": "a", "upper": 1}, {"upper": 2}, 3],
        "weights": {"w1": 1, "w2": [], "w3": true},
        "size": 3
    })");
    try {
        // The second argument is put in front of every location, hence the leading body in the
        // expected paths. Unlike try_validate, this call throws when there are errors.
        problem->validate(body, {"body"});
        FAIL() << "accepted";
    } catch (const ValidationError& e) {
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& err : e.errors()) got.emplace_back(loc_text(err.loc), err.type);
        // Comparing the whole vector checks the number and order of the errors as well as their
        // contents.
        EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                           {"body.name", "missing"},
                           {"body.bounds.0.lower", "float_type"},
                           {"body.bounds.1.lower", "missing"},
                           {"body.bounds.2", "model_type"},
                           {"body.weights.w2", "float_type"},
                           {"body.weights.w3", "float_type"},
                       }));
        // Entry 3 is the element that is no object; its message names the inner type Bound, while
        // the title below names the outer one.
        EXPECT_EQ(e.errors()[3].msg, "Input should be a valid dictionary or instance of Bound");
        EXPECT_EQ(e.title(), "Problem");
        // In JSON the list index stays the number 1, a difference that loc_text hides.
        EXPECT_EQ(bj::value(e.to_json()[2]),
                  bj::parse(R"({"loc": ["body", "bounds", 1, "lower"], "msg": "Field required",
                               "type": "missing"})"));
    }
}

TEST(Validate, UnknownMembersAreDroppedOrRefused) {
    // Both types use the same fields, so only their policy for unknown members differs.
    std::vector<Field> fields = {{.name = "a", .type = integer_t()}};
    auto lenient = RecordType::make({.name = "Lenient", .fields = fields});
    auto strict = RecordType::make({.name = "Strict", .fields = fields, .extra = Extra::forbid});
    // zeta stands before alpha so that input order and alphabetical order differ. The null shows
    // that an unknown member counts whatever its value.
    bj::value input = bj::parse(R"({"zeta": 1, "a": 2, "alpha": null})");

    Record r = lenient->validate(input);
    EXPECT_EQ(bj::value(r.to_json()), bj::parse(R"({"a": 2})"));

    std::vector<FieldError> errors;
    // The record is refused although its one declared field, a, is valid.
    EXPECT_FALSE(strict->try_validate(input, errors));
    ASSERT_EQ(errors.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(errors[i].type, "extra_forbidden");
        EXPECT_EQ(errors[i].msg, "Extra inputs are not permitted");
    }
    // The errors follow the order of the input, so zeta comes first.
    EXPECT_EQ(loc_text(errors[0].loc), "zeta");
    EXPECT_EQ(loc_text(errors[1].loc), "alpha");

    // A derived type keeps its base's policy unless it sets one.
    auto derived = RecordType::make({.name = "Derived", .base = strict});
    EXPECT_EQ(derived->extra(), Extra::forbid);
    // An explicit ignore must be kept apart from a policy that was not set; if the two were the
    // same, either this type or Derived would get the wrong result.
    auto relaxed = RecordType::make({.name = "Relaxed", .base = strict, .extra = Extra::ignore});
    EXPECT_EQ(relaxed->extra(), Extra::ignore);
}

// Only a is supplied. The other three fields come from defaults, yet the output lists all four as
// declared, with a in second place.
TEST(Validate, RecordFormFollowsFieldOrderAndFillsDefaults) {
    auto t = RecordType::make(
        {.name = "T",
         .fields = {
             {.name = "b", .type = integer_t(), .default_value = 1},
             {.name = "a", .type = string_t()},
             {.name = "when", .type = timestamp_t(), .default_factory = current_time_default()},
             {.name = "x", .type = number_t(), .default_value = 2}}});
    Record r = t->validate(bj::parse(R"({"a": "s"})"));
    std::vector<std::string> order;
    for (const auto& m : r.to_json()) order.emplace_back(m.key());
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "when", "x"}));
    EXPECT_EQ(r.get("x"), bj::value(2.0));  // the default is stored as a number field stores it
    // The factory's time is held as ISO text, so it has to be parsed before it can be compared.
    auto when = ombrel::parse_iso_text(r.get_string("when"));
    ASSERT_TRUE(when);
    // The clock is read again after the default was made, so the two times differ slightly; a
    // minute either way leaves room for a slow run.
    EXPECT_LT(std::abs(ombrel::seconds_between(*when, ombrel::now())), 60.0);
}
