#pragma once
// Precompiled for the system's larger libraries: Boost.JSON, Eigen, fmt and the standard
// containers take most of the time their sources spend compiling. Sources still include what
// they use; this only makes that cheaper. Asio stays out: its headers refer to the error
// categories of ombrel_net, which not every user links.
#include <fmt/format.h>
#include <Eigen/Core>
#include <boost/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
