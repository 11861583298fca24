// The design tool's answers: the wire records read from JSON, and a pool's conversion into a data
// set and back.
//
// Checked: a record that reads writes back to JSON that reads to the same record; the mapping
// and the consistency test never throw; a pool that converts comes back from its data set with
// the same design ids and design-variable values, in order, when its designs carry the values
// it declares and their ids have 64-bit integer values.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "tulmex_ombrel/integrations/tulmex_bridge.hpp"
#include "tulmex_ombrel/integrations/tulmex_models.hpp"

namespace {

namespace bj = boost::json;
using namespace ombrel::integrations;

// Boost.JSON 1.81 reads 0e5222 as NaN, which compares unequal to itself: documents are compared
// as text.
std::string text(const bj::value& v) {
    return bj::serialize(v);
}

// Equal, or both NaN (what such a 0e5222 becomes, and a data set's missing value).
bool same_value(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

void check_conversion(const DesignsOfRun& pool) {
    get_parameter_mapping(pool);
    // Lists longer or shorter than declared may still make rows of the right width, with their
    // values shifted into other columns; only a consistent pool has a way back to compare.
    const bool consistent = validate_tulmex_response(pool);
    std::optional<ombrel::models::DataSet> ds;
    try {
        ds = tulmex_to_dataset(pool, "pool", "fuzzed");
    } catch (const ombrel::ValueError&) {
        return;  // values that do not fit the declarations
    }
    // A design id without a 64-bit integer value (an infinity, 1e40) converts; only the way back
    // refuses it.
    bool integral_ids = true;
    for (const Design& d : pool.designs) {
        try {
            d.dbid.truncated();
        } catch (const ombrel::ValueError&) {
            integral_ids = false;
        }
    }
    if (!integral_ids) {
        try {
            dataset_to_tulmex_response(*ds);
        } catch (const ombrel::ValueError&) {
            return;
        }
        std::abort();
    }
    DesignsOfRun back = dataset_to_tulmex_response(*ds);
    if (!consistent) return;
    if (back.designs.size() != pool.designs.size()) std::abort();
    for (std::size_t i = 0; i < pool.designs.size(); ++i) {
        const Design& was = pool.designs[i];
        const Design& is = back.designs[i];
        if (is.dbid.truncated() != was.dbid.truncated()) std::abort();
        if (is.design_variables.size() != was.design_variables.size()) std::abort();
        for (std::size_t k = 0; k < was.design_variables.size(); ++k)
            if (!same_value(is.design_variables[k].as_double(),
                            was.design_variables[k].as_double()))
                std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    boost::system::error_code ec;
    bj::value doc = bj::parse(std::string_view(reinterpret_cast<const char*>(data), size), ec);
    if (ec) return 0;
    try {
        DesignRuns runs = DesignRuns::from_json(doc);
        if (text(DesignRuns::from_json(runs.to_json()).to_json()) != text(runs.to_json()))
            std::abort();
    } catch (const WireFormatError&) {
    }
    try {
        DesignsOfRun pool = DesignsOfRun::from_json(doc);
        if (text(DesignsOfRun::from_json(pool.to_json()).to_json()) != text(pool.to_json()))
            std::abort();
        check_conversion(pool);
    } catch (const WireFormatError&) {
    }
    return 0;
}
