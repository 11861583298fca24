// Reading the stand-in's folder of pools.
#include "pool_folder.hpp"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>

namespace ombrel::tulmex_stub {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

// Loads a folder of JSON files into memory and answers lookups on the result. load_pool_folder
// picks and sorts the files, and read_pool_file splits each into its runid, its name and the
// remaining members; one bad file throws and so fails the whole load. The runid stays a JSON value
// so that run_list can return it as written, while find_pool compares it through truncated.
StubPool read_pool_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ValueError(file.string() + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();

    boost::system::error_code ec;
    bj::value doc = bj::parse(text.str(), ec);
    if (ec) throw ValueError(file.string() + ": not JSON (" + ec.message() + ")");
    if (!doc.is_object()) throw ValueError(file.string() + ": not a JSON object");
    const bj::object& object = doc.get_object();

    const bj::value* runid = object.if_contains("runid");
    if (!runid || !runid->is_number())
        throw ValueError(file.string() + ": needs a numeric \"runid\"");
    const bj::value* name = object.if_contains("name");
    if (!name || !name->is_string()) throw ValueError(file.string() + ": needs a string \"name\"");

    StubPool pool{.file = file, .runid = *runid, .name = std::string(name->get_string())};
    // Copied member by member: erasing from a JSON object would move its last member into the
    // gap and change the order the tool answers in.
    for (const auto& member : object) {
        if (member.key() != "runid" && member.key() != "name")
            pool.pool.emplace(member.key(), member.value());
    }
    return pool;
}

// Rounds toward zero, so 3.7 gives 3 and -3.7 gives -3; a number outside the int64 range gives
// nullopt. The value must be numeric, which read_pool_file has checked.
std::optional<std::int64_t> truncated(const bj::value& v) {
    if (v.is_int64()) return v.get_int64();
    if (v.is_uint64()) {
        if (v.get_uint64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v.get_uint64());
    }
    const double d = std::trunc(v.get_double());
    // The upper bound is 2^63, one past INT64_MAX, hence the strict comparison; casting a double
    // outside this range would be undefined behaviour. The negated form also turns NaN away.
    if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

}  // namespace

std::vector<StubPool> load_pool_folder(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw ValueError(dir.string() + ": not a directory");
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().extension() == ".json")
            files.push_back(entry.path());
    }
    // Directory iteration has no specified order, and find_pool's first match depends on it. The
    // order is textual: run10.json comes before run2.json.
    std::sort(files.begin(), files.end());
    std::vector<StubPool> pools;
    pools.reserve(files.size());
    for (const fs::path& file : files) pools.push_back(read_pool_file(file));
    return pools;
}

bj::object run_list(const std::vector<StubPool>& pools) {
    bj::array runs;
    for (const StubPool& p : pools)
        runs.emplace_back(bj::object{{"name", p.name}, {"runid", p.runid}});
    return bj::object{{"runs", std::move(runs)}};
}

const StubPool* find_pool(const std::vector<StubPool>& pools, std::int64_t runid) {
    for (const StubPool& p : pools) {
        // A nullopt never equals runid, so a pool whose number is out of range is listed but not
        // found. With runids 3 and 3.7, asking for 3 gives whichever file sorts first.
        if (truncated(p.runid) == runid) return &p;
    }
    return nullptr;
}

}  // namespace ombrel::tulmex_stub
