/*
 * Turns values into a flat run of bytes and back. The writer appends to one growing vector, while
 * the reader moves a position through a span it does not own, so those bytes must outlive it. No
 * types or names are stored: reads must follow the order and kinds of the writes. Reads of bytes
 * pass through one bounds check, and lengths are checked before memory is allocated.
 */
#include "platform/support/byte_codec.hpp"

#include "platform/support/error.hpp"

namespace ombrel {

ByteWriter& ByteWriter::unsigned_int(std::uint64_t v) {
    while (v >= 0x80) {
        // The low seven bits go first, with the top bit meaning that more follow: 300 becomes AC
        // 02.
        bytes_.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    bytes_.push_back(static_cast<std::uint8_t>(v));
    return *this;
}

ByteWriter& ByteWriter::signed_int(std::int64_t v) {
    // Zig-zag: small magnitudes of either sign stay short.
    const auto u = static_cast<std::uint64_t>(v);
    // For -3 the shift gives -6, and flipping its bits gives 5; 3 gives 6.
    return unsigned_int((u << 1) ^ (v < 0 ? ~std::uint64_t{0} : 0));
}

ByteWriter& ByteWriter::float64(double v) {
    std::uint8_t raw[sizeof v];
    std::memcpy(raw, &v, sizeof v);
    bytes_.insert(bytes_.end(), raw, raw + sizeof v);
    return *this;
}

ByteWriter& ByteWriter::text(std::string_view s) {
    unsigned_int(s.size());
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
}

ByteWriter& ByteWriter::float64s(std::span<const double> values) {
    unsigned_int(values.size());
    const std::size_t at = bytes_.size();
    bytes_.resize(at + values.size_bytes());
    if (!values.empty()) std::memcpy(bytes_.data() + at, values.data(), values.size_bytes());
    return *this;
}

std::span<const std::uint8_t> ByteReader::take(std::size_t n) {
    // The position never passes the end, so this subtraction cannot wrap, whereas adding n to it
    // could.
    if (n > bytes_.size() - pos_) throw ValueError("Stored data is truncated");
    auto part = bytes_.subspan(pos_, n);
    pos_ += n;
    return part;
}

std::uint8_t ByteReader::byte() {
    return take(1)[0];
}

std::uint64_t ByteReader::unsigned_int() {
    std::uint64_t v = 0;
    // Shifts run from 0 to 63, so a tenth byte that still announces another is refused.
    for (int shift = 0; shift < 64; shift += 7) {
        const std::uint8_t b = byte();
        v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return v;
    }
    throw ValueError("Stored data holds an overlong number");
}

std::int64_t ByteReader::signed_int() {
    const std::uint64_t u = unsigned_int();
    // The low bit becomes a mask of all zeros or all ones: 5 gives 2 with every bit flipped, -3.
    return static_cast<std::int64_t>((u >> 1) ^ (~(u & 1) + 1));
}

double ByteReader::float64() {
    double v;
    std::memcpy(&v, take(sizeof v).data(), sizeof v);
    return v;
}

std::string ByteReader::text() {
    const std::size_t n = count(1);
    auto part = take(n);
    return std::string(reinterpret_cast<const char*>(part.data()), part.size());
}

std::vector<double> ByteReader::float64s() {
    const std::size_t n = count(sizeof(double));
    auto part = take(n * sizeof(double));
    std::vector<double> values(n);
    if (n) std::memcpy(values.data(), part.data(), part.size());
    return values;
}

std::size_t ByteReader::count(std::size_t min_bytes_each) {
    const std::uint64_t n = unsigned_int();
    const std::size_t left = bytes_.size() - pos_;
    // Dividing avoids an overflowing product: with 20 bytes left, 3 doubles are refused because 20
    // / 8 is 2.
    if (min_bytes_each && n > left / min_bytes_each) throw ValueError("Stored data is truncated");
    return static_cast<std::size_t>(n);
}

}  // namespace ombrel
