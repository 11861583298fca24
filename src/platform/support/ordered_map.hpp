#pragma once
// A map that keeps insertion order, with hashed lookup. Listings of the service follow
// insertion order everywhere (nodes, outputs, schemas, store keys, node values), so this is the
// one map.
//
//   OrderedMap<std::string, int> m{{"b", 1}, {"a", 2}};
//   m.insert_or_assign("b", 3);         // "b" keeps its place: b=3, a=2
//   m.find(std::string_view("a"));      // string keys are found by any string-like key
//   m.at("c");                          // ValueError "Key 'c' not found"
//
// Iteration visits the entries in the order their keys were first inserted; erasing a key and
// inserting it again moves it to the end. Two maps are equal when they hold the same entries in
// the same order.
#include <concepts>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/support/error.hpp"

namespace ombrel {

namespace ordered_map_detail {

// String keys hash and compare as views, so lookups by string_view or literal copy nothing.
template <class K>
struct Hash : std::hash<K> {};
template <>
struct Hash<std::string> {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
        return std::hash<std::string_view>{}(key);
    }
};
template <class K>
using Equal = std::conditional_t<std::is_same_v<K, std::string>, std::equal_to<>, std::equal_to<K>>;

}  // namespace ordered_map_detail

template <class K, class V>
class OrderedMap {
  public:
    using value_type = std::pair<K, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> items) {
        for (auto& item : items) insert_or_assign(item.first, item.second);
    }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

    template <class Q>
    bool contains(const Q& key) const {
        return find(key) != nullptr;
    }

    // Null when absent.
    template <class Q>
    V* find(const Q& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    template <class Q>
    const V* find(const Q& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    // ValueError "Key '<key>' not found" (string keys; "Key not found" for others) when absent.
    template <class Q>
    V& at(const Q& key) {
        if (V* v = find(key)) return *v;
        throw_missing(key);
    }
    template <class Q>
    const V& at(const Q& key) const {
        if (const V* v = find(key)) return *v;
        throw_missing(key);
    }

    // A new key goes to the end; an existing key keeps its place and takes the new value.
    V& insert_or_assign(K key, V value) {
        if (V* v = find(key)) {
            *v = std::move(value);
            return *v;
        }
        index_.emplace(key, items_.size());
        items_.emplace_back(std::move(key), std::move(value));
        return items_.back().second;
    }
    V& operator[](const K& key) {
        if (V* v = find(key)) return *v;
        return insert_or_assign(key, V{});
    }

    bool erase(const K& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return false;
        std::size_t pos = it->second;
        index_.erase(it);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
        for (std::size_t i = pos; i < items_.size(); ++i) index_[items_[i].first] = i;
        return true;
    }

    void clear() {
        items_.clear();
        index_.clear();
    }

    std::vector<K> keys() const {
        std::vector<K> out;
        out.reserve(items_.size());
        for (const auto& item : items_) out.push_back(item.first);
        return out;
    }

    friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
        return a.items_ == b.items_;
    }

  private:
    template <class Q>
    [[noreturn]] static void throw_missing(const Q& key) {
        if constexpr (std::is_convertible_v<const Q&, std::string_view>)
            throw ValueError("Key '" + std::string(std::string_view(key)) + "' not found");
        else
            throw ValueError("Key not found");
    }

    std::vector<value_type> items_;
    std::unordered_map<K, std::size_t, ordered_map_detail::Hash<K>, ordered_map_detail::Equal<K>>
        index_;
};

}  // namespace ombrel
