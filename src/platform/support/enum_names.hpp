#pragma once
// One table of an enumeration's values and the names they travel as, read both ways, so that a
// name, its parsing and the list a schema publishes come from one place.
//
//   enum class Colour { RED, DARK_BLUE };
//   constexpr auto colour_names =
//       support::enum_names<Colour>({{Colour::RED, "red"}, {Colour::DARK_BLUE, "dark_blue"}});
//   colour_names.name(Colour::DARK_BLUE)   // "dark_blue"
//   colour_names.parse("red")              // Colour::RED
//   colour_names.parse("Red")              // nullopt: names compare exactly
//   colour_names.names()                   // {"red", "dark_blue"}, in table order
//
// A table lists each value once and each name once; the lookups are linear, which for the
// handful of values an enumeration here has is as fast as anything else.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrel::support {

template <class E, std::size_t N>
class EnumNames {
  public:
    using Entry = std::pair<E, std::string_view>;

    constexpr explicit EnumNames(const std::array<Entry, N>& entries) : entries_(entries) {}

    // The value's name; empty for a value the table does not list (one made by a cast).
    constexpr std::string_view name(E value) const {
        for (const auto& [v, n] : entries_)
            if (v == value) return n;
        return {};
    }
    // The value named `text` exactly; nullopt for any other text.
    constexpr std::optional<E> parse(std::string_view text) const {
        for (const auto& [v, n] : entries_)
            if (n == text) return v;
        return std::nullopt;
    }
    constexpr const std::array<Entry, N>& entries() const { return entries_; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        out.reserve(N);
        for (const auto& entry : entries_) out.emplace_back(entry.second);
        return out;
    }

  private:
    std::array<Entry, N> entries_;
};

// The table of `entries`, with E named and the size counted: enum_names<E>({{E::A, "a"}, ...}).
template <class E, std::size_t N>
constexpr EnumNames<E, N> enum_names(const std::pair<E, std::string_view> (&entries)[N]) {
    std::array<std::pair<E, std::string_view>, N> table{};
    for (std::size_t i = 0; i < N; ++i) table[i] = entries[i];
    return EnumNames<E, N>(table);
}

}  // namespace ombrel::support
