#pragma once
// A compact binary form for stored values: unsigned and signed integers as variable-length
// (7 bits per byte, signed ones zig-zagged), doubles as their 8 bytes, texts and byte runs
// length-first.
//
//   ByteWriter out;
//   out.text("name").signed_int(-3).float64(0.5);
//   ByteReader in(out.bytes());
//   auto name = in.text(); auto n = in.signed_int(); auto x = in.float64();
//
// Doubles keep the machine's byte order (little-endian on every target of the service); the
// stored form is for this service's own files, not for exchange. A reader that runs out of
// bytes, or meets a length beyond what is left, throws ValueError.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

class ByteWriter {
  public:
    ByteWriter& byte(std::uint8_t b) {
        bytes_.push_back(b);
        return *this;
    }
    ByteWriter& unsigned_int(std::uint64_t v);
    ByteWriter& signed_int(std::int64_t v);
    ByteWriter& float64(double v);
    ByteWriter& text(std::string_view s);
    // Many doubles as one length-first run, copied in one go.
    ByteWriter& float64s(std::span<const double> values);

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

  private:
    std::vector<std::uint8_t> bytes_;
};

class ByteReader {
  public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t byte();
    std::uint64_t unsigned_int();
    std::int64_t signed_int();
    double float64();
    std::string text();
    std::vector<double> float64s();
    // A count that is to be followed by at least `min_bytes_each` bytes per item: refuses
    // counts that the remaining bytes cannot hold, before anything is allocated for them.
    std::size_t count(std::size_t min_bytes_each);

    bool at_end() const { return pos_ == bytes_.size(); }

  private:
    std::span<const std::uint8_t> take(std::size_t n);

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

}  // namespace ombrel
