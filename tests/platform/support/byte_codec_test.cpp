/*
 * Checks that a ByteReader gives back, in the order written, what a ByteWriter stored, and that
 * short or malformed input raises ValueError. Each round trip ends with at_end, which shows that
 * no byte was left over.
 */
#include "platform/support/byte_codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/support/error.hpp"

namespace ombrel {
namespace {

TEST(ByteCodec, IntegersAtTheEdgesComeBackAndSmallOnesStayShort) {
    // The sizes are those of a zigzag varint with seven bits to a byte: 63 becomes 126 and -64
    // becomes 127, which fit one byte, while 64 becomes 128 and needs two.
    const struct {
        std::int64_t value;
        std::size_t bytes;
    } cases[] = {
        {0, 1},
        {-1, 1},
        {63, 1},
        {-64, 1},
        {64, 2},
        {std::numeric_limits<std::int64_t>::max(), 10},
        {std::numeric_limits<std::int64_t>::min(), 10},
    };
    for (const auto& c : cases) {
        ByteWriter out;
        out.signed_int(c.value);
        EXPECT_EQ(out.bytes().size(), c.bytes) << c.value;
        ByteReader in(out.bytes());
        EXPECT_EQ(in.signed_int(), c.value);
        EXPECT_TRUE(in.at_end());
    }
}

TEST(ByteCodec, TextsAndDoublesKeepEveryByteAndBit) {
    // The length is given because the text holds a NUL, where construction from the literal alone
    // would stop.
    const std::string text("a\0'\xC3\xA9", 5);
    const std::vector<double> values = {0.1, -0.0, std::numeric_limits<double>::infinity(),
                                        std::nan(""), 5e-324};
    ByteWriter out;
    out.text(text).text("").float64s(values).float64(1.0 / 3.0);
    ByteReader in(out.bytes());
    EXPECT_EQ(in.text(), text);
    EXPECT_EQ(in.text(), "");
    const auto back = in.float64s();
    ASSERT_EQ(back.size(), values.size());
    // Bytes are compared because == finds NaN unequal to itself and -0.0 equal to 0.0.
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(std::memcmp(&back[i], &values[i], sizeof(double)), 0) << i;
    EXPECT_EQ(in.float64(), 1.0 / 3.0);
    EXPECT_TRUE(in.at_end());
}

// A damaged or cut-off stored form is refused before anything is allocated for it.
TEST(ByteCodec, ShortOrOverlongInputIsRefused) {
    ByteWriter big;
    big.unsigned_int(std::uint64_t{1} << 60);  // a length no remaining bytes can hold
    ByteWriter text;
    text.text("hello");
    std::vector<std::uint8_t> cut = text.bytes();
    cut.pop_back();
    // Eleven bytes that all announce another one, while a 64-bit value needs at most ten.
    const std::vector<std::uint8_t> overlong(11, 0xFF);
    const std::vector<std::vector<std::uint8_t>> inputs = {{}, cut, big.bytes(), overlong};
    for (const auto& bytes : inputs) {
        ByteReader in(bytes);
        EXPECT_THROW(in.text(), ValueError) << bytes.size();
    }
    ByteReader doubles(big.bytes());
    EXPECT_THROW(doubles.float64s(), ValueError);
}

}  // namespace
}  // namespace ombrel
