#pragma once
// The stand-in's data: one JSON file per run in a folder. Each file is the run's pool as the
// tool answers it ({"constraints", "design_variables", "designs", "evaluations"}) with two
// members of its own, "runid" (a number) and "name" (a string), that make its entry in the run
// list. Nothing else is checked, so a deliberately broken pool can be served for demos.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/support/error.hpp"

namespace ombrel::tulmex_stub {

struct StubPool {
    std::filesystem::path file{};
    boost::json::value runid{};  // as written: 3, or 3.7
    std::string name{};
    boost::json::object pool{};  // the file's object without runid and name
};

// Every *.json file of `dir`, in file-name order. Throws ValueError naming the file for one that
// cannot be read, is not a JSON object, or lacks a numeric "runid" or a string "name"; and for
// a `dir` that is no directory.
std::vector<StubPool> load_pool_folder(const std::filesystem::path& dir);

// {"runs": [{"name", "runid"}, ...]} in the pools' order.
boost::json::object run_list(const std::vector<StubPool>& pools);

// The first pool whose runid, truncated toward zero, is `runid`.
const StubPool* find_pool(const std::vector<StubPool>& pools, std::int64_t runid);

}  // namespace ombrel::tulmex_stub
