#pragma once
// Precompiled once for every test program (each reuses the one header): GoogleTest, Boost.JSON,
// Eigen, Asio's coroutine and loop types and the standard containers dominate the compile time
// of test sources. Sources still include what they use.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <Eigen/Core>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
