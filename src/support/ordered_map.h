// A map of text keys that keeps the order in which its keys were first set.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kv {

// A map that keeps the order in which its keys were first set.
template <typename Value>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, Value>;

  OrderedMap() = default;
  OrderedMap(const OrderedMap& other) : entries_(other.entries_) { index_if_large(); }
  OrderedMap& operator=(const OrderedMap& other) {
    entries_ = other.entries_;
    index_.reset();
    index_if_large();
    return *this;
  }
  OrderedMap(OrderedMap&&) noexcept = default;
  OrderedMap& operator=(OrderedMap&&) noexcept = default;

  Value* find(std::string_view key) {
    if (!index_) {
      for (auto& entry : entries_) {
        if (entry.first == key) return &entry.second;
      }
      return nullptr;
    }
    const auto it = index_->find(std::string(key));
    return it == index_->end() ? nullptr : &entries_[it->second].second;
  }
  const Value* find(std::string_view key) const { return const_cast<OrderedMap*>(this)->find(key); }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Sets `key`, keeping its place when it is already there.
  void set(std::string key, Value value) {
    if (Value* existing = find(key)) {
      *existing = std::move(value);
      return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    if (index_) {
      index_->emplace(entries_.back().first, entries_.size() - 1);
    } else {
      index_if_large();
    }
  }
  void reserve(std::size_t size) { entries_.reserve(size); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  const std::vector<Entry>& entries() const { return entries_; }
  friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.entries_ == b.entries_; }

 private:
  // A few keys are found fastest in order, and cost no index: an analysis
  // keeps one map per author.
  static constexpr std::size_t kSearchedInOrder = 16;
  void index_if_large() {
    if (entries_.size() <= kSearchedInOrder) return;
    index_ = std::make_unique<std::unordered_map<std::string, std::size_t>>();
    for (std::size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first, i);
  }

  std::vector<Entry> entries_;
  std::unique_ptr<std::unordered_map<std::string, std::size_t>> index_;  // past kSearchedInOrder keys
};

}  // namespace kv
