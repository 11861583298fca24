#include "platform/support/enum_names.hpp"

#include <gtest/gtest.h>

namespace ombrel::support {
namespace {

enum class Phase { CONNECT, POOL_WAIT, READ, UNLISTED };

constexpr auto phase_names = enum_names<Phase>({
    {Phase::CONNECT, "connect"},
    {Phase::POOL_WAIT, "pool wait"},
    {Phase::READ, "read"},
});

// Usable where the names of an enumeration are needed at compile time.
static_assert(phase_names.name(Phase::POOL_WAIT) == "pool wait");
static_assert(phase_names.parse("read") == Phase::READ);

TEST(EnumNames, NamesParseBackAndNothingElseParses) {
    for (const auto& [value, name] : phase_names.entries()) {
        EXPECT_EQ(phase_names.name(value), name);
        EXPECT_EQ(phase_names.parse(name), value) << name;
    }
    // Names compare exactly: no case folding, trimming or prefix matching.
    for (const char* text :
         {"Connect", "CONNECT", " read", "read ", "rea", "reads", "pool_wait", "poolwait", ""})
        EXPECT_EQ(phase_names.parse(text), std::nullopt) << '"' << text << '"';
}

TEST(EnumNames, AValueTheTableDoesNotListHasNoName) {
    EXPECT_EQ(phase_names.name(Phase::UNLISTED), "");
    EXPECT_EQ(phase_names.name(static_cast<Phase>(42)), "");
}

TEST(EnumNames, NamesKeepTheTableOrder) {
    EXPECT_EQ(phase_names.names(), (std::vector<std::string>{"connect", "pool wait", "read"}));
}

}  // namespace
}  // namespace ombrel::support
