#pragma once
// Precompiled once for the libraries and the plug-in code, and reused by their targets
// (ombrel_share_precompiled_headers, cmake/OmbrelTargets.cmake): the system headers that most
// sources parse. Sources still include what they use; this only makes that cheaper.
#include <fmt/format.h>

#include <Eigen/Core>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>
