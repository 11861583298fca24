/*
 * Pins down the three outputs of a DataSet: the document from to_json(), the text
 * append_json_text() adds straight to a string, and the readable text_form(). The helpers build
 * small data sets with fixed timestamps over a fresh registry, so whole outputs can be compared
 * with literals. For the direct writer the reference is json::write() of the same data set's
 * document, so the two paths must change together. The remaining tests cover non-finite numbers
 * and text that must follow edits of the shared registry.
 */
#include "tulmex_ombrel/models/dataset.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "platform/json/text.hpp"

using namespace ombrel::models;
namespace json = ombrel::json;

namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// Dereferences the parse result unchecked, so iso must be text that parse_iso_text accepts.
ombrel::Timestamp at(const char* iso) {
    return *ombrel::parse_iso_text(iso);
}

// Ids follow the order of the calls: 1 is "span", 2 the drag evaluation, 3 "unused". Tests address
// parameter 3 by number, so new parameters belong at the end. Each call builds a separate
// registry, so a test may edit its own.
std::shared_ptr<ParameterRegistry> registry() {
    auto reg = std::make_shared<ParameterRegistry>();
    reg->add_parameter("span", ParameterType::DESIGN_VARIABLE,
                       {.lower_bound = 0.5, .upper_bound = 2});
    // The quotes in the name force escaping. The unit is set although the registry part of the
    // JSON document leaves it out.
    reg->add_parameter("drag \"Cd\"", ParameterType::EVALUATION,
                       {.unit = "N", .is_objective = true, .is_constraint = true});
    reg->add_parameter("unused", ParameterType::DESIGN_VARIABLE, {.lower_bound = 1e-5});
    return reg;
}

DataSet pool(Matrix data, std::optional<std::string> description = std::nullopt) {
    std::vector<std::int64_t> ids{0};
    // Column c gets parameter id c, so three columns give ids 0, 1, 2. The width has to be read
    // here, before data is moved into the data set below.
    for (Eigen::Index c = 1; c < data.cols(); ++c) ids.push_back(c);
    return DataSet({.name = "pool",
                    .description = std::move(description),
                    .created_date = at("2024-05-01T10:00:00"),
                    .updated_date = at("2024-05-01T10:00:00.000250"),
                    .data = std::move(data),
                    .column_ids = ids,
                    .registry = registry()});
}

// Fills row by row: m(2, 2, {1, 0.1, 2, 0.3}) has the rows (1, 0.1) and (2, 0.3). The list must
// hold at least r * c values, since the iterator is not checked against its end.
Matrix m(Eigen::Index r, Eigen::Index c, std::initializer_list<double> values) {
    Matrix out(r, c);
    auto it = values.begin();
    for (Eigen::Index i = 0; i < r; ++i)
        for (Eigen::Index j = 0; j < c; ++j) out(i, j) = *it++;
    return out;
}

}  // namespace

// A whole second is written without a fraction, 250 microseconds as six digits. Integral doubles
// keep their ".0", and 1e-5 becomes 1e-05.
TEST(DataSetJson, MembersInOrderWithWholeSecondTimestamp) {
    auto text = json::write(pool(m(2, 3, {1, 0.5, 2, 2, 1.5, 3.25})).to_json());
    EXPECT_EQ(
        text,
        R"({"type":"DataSet","name":"pool","description":null,)"
        R"("created_date":"2024-05-01T10:00:00","updated_date":"2024-05-01T10:00:00.000250",)"
        R"("n_designs":2,"n_columns":3,"column_ids":[0,1,2],)"
        R"("data":[[1.0,0.5,2.0],[2.0,1.5,3.25]],"registry":{"parameters":[)"
        R"({"id":1,"name":"span","type":"design_variable","lower_bound":0.5,"upper_bound":2.0,)"
        R"("is_objective":false,"is_constraint":false},)"
        R"({"id":2,"name":"drag \"Cd\"","type":"evaluation","lower_bound":null,"upper_bound":null,)"
        R"("is_objective":true,"is_constraint":true},)"
        R"({"id":3,"name":"unused","type":"design_variable","lower_bound":1e-05,)"
        R"("upper_bound":null,"is_objective":false,"is_constraint":false}]}})");
}

TEST(DataSetJson, DirectWriterMatchesTheCompactTextOfTheDocument) {
    auto reg = registry();
    DataSet cases[] = {
        pool(m(2, 3, {1, 0.5, 2, 2, 1.5, 3.25})),
        pool(m(3, 2, {1, 1e-05, 2, 1.5e+16, 3, -0.0}), "exponents \u00e9 \"quoted\"\n"),
        pool(m(2, 2, {1, 0.1, 2, 0.30000000000000004})),
        pool(m(1, 3, {1e16, 123456789.125, -2.5e-300})),
        DataSet::create_empty("empty \t", reg),
        DataSet::create_empty("fresh clock", std::make_shared<ParameterRegistry>()),
    };
    for (const auto& ds : cases) {
        // Starting from a non-empty string shows that the writer appends and leaves earlier text
        // alone.
        std::string direct = "prefix:";
        ds.append_json_text(direct);
        EXPECT_EQ(direct, "prefix:" + json::write(ds.to_json(), json::Style::compact)) << ds.name();
    }
}

// The direct writer lays floats out on its own: hold it against the shared float text over
// every layout (exponents from -324 to 308, both signs, integral and short values, the edges of
// the positional range).
TEST(DataSetJson, DirectWriterFloatLayoutAgreesOnManyValues) {
    std::vector<double> values{0.0,
                               -0.0,
                               1e-4,
                               -1e-4,
                               std::nextafter(1e-4, 0.0),
                               1e16,
                               std::nextafter(1e16, 0.0),
                               9007199254740993.0,
                               5e-324,
                               1.7976931348623157e308,
                               0.001,
                               5000.0,
                               123.45,
                               1.0,
                               1e15,
                               7e-5};
    // The fixed seed keeps the generated values the same from run to run.
    std::mt19937_64 rng(2024);
    while (values.size() < 60000) {
        // Random bits read as a double spread over the whole exponent range; patterns that mean
        // NaN or infinity are dropped here.
        std::uint64_t bits = rng();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        if (std::isfinite(x)) values.push_back(x);
        // Shifting by 11 to 60 leaves at most 53 to 4 bits, so the cast to double is exact. The
        // scale then runs from 2^-40 to 2^39.
        values.push_back(std::ldexp(static_cast<double>(rng() >> (11 + rng() % 50)),
                                    static_cast<int>(rng() % 80) - 40));
        // Gives short decimals: 234567 over 10^3 is 234.567.
        values.push_back(static_cast<double>(static_cast<std::int64_t>(rng() % 2000000) - 1000000) /
                         std::pow(10.0, static_cast<double>(rng() % 12)));
    }
    std::size_t cols = 6;
    // Cuts the list to full rows of six, as from_array refuses a size that does not fill the
    // shape: 60001 values become 60000.
    values.resize(values.size() / cols * cols);
    std::vector<std::size_t> shape{values.size() / cols, cols};
    // Column 0 takes the row number in place of the generated value, so the design ids are whole
    // and finite.
    for (std::size_t r = 0; r < shape[0]; ++r) values[r * cols] = static_cast<double>(r);
    auto ds = DataSet::from_array("many", shape, values, {0, 1, 2, 3, 4, 5}, registry());
    std::string direct;
    ds.append_json_text(direct);
    EXPECT_EQ(direct, json::write(ds.to_json(), json::Style::compact));
}

// Missing values (NaN) and infinities, in the matrix and in the bounds, are written as null by
// the direct writer just as by the compact writer; the document keeps the values themselves.
TEST(DataSetJson, NonFiniteValuesAreWrittenAsNull) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    auto with_nan = pool(m(2, 2, {1, kMissing, kMissing, -inf}));
    auto reg_inf = registry();
    // get_parameter returns the stored record, so this edit reaches the data set built on reg_inf
    // below.
    reg_inf->get_parameter(3)->lower_bound = -inf;
    reg_inf->get_parameter(3)->upper_bound = inf;
    DataSet bound_inf("b", m(1, 1, {1}), {0}, reg_inf);
    const struct {
        const DataSet* ds;
        const char* part;  // must appear in the text
    } cases[] = {
        {&with_nan, R"("data":[[1.0,null],[null,null]])"},
        {&bound_inf, R"("lower_bound":null,"upper_bound":null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        std::string out = "prefix:";
        c.ds->append_json_text(out);
        EXPECT_NE(out.find(c.part), std::string::npos) << out;
        EXPECT_EQ(out, "prefix:" + json::write(c.ds->to_json()));
    }
    // as_double() throws on a null element, so these two checks also prove that null appears only
    // when the document is written.
    EXPECT_TRUE(std::isnan(with_nan.to_json().at("data").at(0).at(1).as_double()));
    EXPECT_EQ(with_nan.to_json().at("data").at(1).at(1).as_double(), -inf);
}

// Unlike the JSON text, this form spells a missing value NaN and lists description, metadata, unit
// and tulmex_dbid of a parameter, with its members in alphabetical order.
TEST(DataSetTextForm, CoversEveryField) {
    auto reg = std::make_shared<ParameterRegistry>();
    reg->add_parameter("span", ParameterType::DESIGN_VARIABLE,
                       {.lower_bound = 0.5, .upper_bound = 2});
    DataSet ds({.name = "pool",
                .created_date = at("2024-05-01T10:00:00"),
                .updated_date = at("2024-05-01T10:00:00.000250"),
                .data = m(1, 2, {1, kMissing}),
                .column_ids = {0, 1},
                .registry = reg});
    EXPECT_EQ(
        ds.text_form(),
        R"(DataSet(name="pool", description=null, created_date=2024-05-01T10:00:00, )"
        R"(updated_date=2024-05-01T10:00:00.000250, shape=(1, 2), column_ids=[0, 1], )"
        R"(data=[[1.0, NaN]], registry=[1: {"description": null, "is_constraint": false, )"
        R"("is_objective": false, "lower_bound": 0.5, "metadata": {}, "name": "span", )"
        R"("tulmex_dbid": null, "type": "design_variable", "unit": null, "upper_bound": 2.0}]))");

    // Equal content built at another time, or a registry edit, gives another text.
    DataSet later({.name = "pool",
                   .created_date = at("2024-05-01T10:00:01"),
                   .updated_date = at("2024-05-01T10:00:00.000250"),
                   .data = m(1, 2, {1, kMissing}),
                   .column_ids = {0, 1},
                   .registry = reg});
    EXPECT_NE(later.text_form(), ds.text_form());
    // The text must be taken before the edit: text_form() reads the live registry, so setting the
    // unit changes the result for the same data set.
    auto before = ds.text_form();
    reg->get_parameter(1)->unit.emplace("m");
    EXPECT_NE(ds.text_form(), before);
}
