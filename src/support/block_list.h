// A growing list of records kept in blocks that never move.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace kv {

// Like a deque that only grows at the back, but in blocks that double in
// size (from 4 KiB) rather than in blocks of 512 bytes: growing copies
// nothing, a record keeps its place, a short list costs little, and the
// blocks of a long one are large enough to be mapped on their own, so that
// they go back to the system when freed (see main.cc) instead of staying in
// the heap.
template <typename T>
class BlockList {
 public:
  BlockList() = default;
  BlockList(BlockList&& other) noexcept
      : blocks_(std::exchange(other.blocks_, {})), size_(std::exchange(other.size_, 0)) {}
  BlockList& operator=(BlockList&& other) noexcept {
    if (this != &other) {
      clear();
      blocks_ = std::exchange(other.blocks_, {});
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~BlockList() { clear(); }

  T& emplace_back() {
    const auto [block, offset] = place(size_);
    if (block == blocks_.size()) blocks_.push_back(std::allocator<T>().allocate(capacity(block)));
    T* record = std::construct_at(blocks_[block] + offset);
    ++size_;
    return *record;
  }
  T& operator[](std::size_t i) {
    const auto [block, offset] = place(i);
    return blocks_[block][offset];
  }
  const T& operator[](std::size_t i) const { return const_cast<BlockList&>(*this)[i]; }
  T& back() { return (*this)[size_ - 1]; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  void clear() {
    for (std::size_t i = 0; i < size_; ++i) std::destroy_at(&(*this)[i]);
    for (std::size_t block = 0; block < blocks_.size(); ++block) {
      std::allocator<T>().deallocate(blocks_[block], capacity(block));
    }
    blocks_.clear();
    size_ = 0;
  }

 private:
  // Records in the first block: a power of two, so that finding a record
  // takes shifts and masks.
  static constexpr std::size_t kFirst = std::bit_floor(std::max<std::size_t>(1, 4096 / sizeof(T)));
  static constexpr int kFirstShift = std::countr_zero(kFirst);

  static std::size_t capacity(std::size_t block) { return kFirst << block; }
  // Block k holds records kFirst * (2^k - 1) to kFirst * (2^(k+1) - 1).
  static std::pair<std::size_t, std::size_t> place(std::size_t i) {
    const std::size_t block = static_cast<std::size_t>(std::bit_width((i >> kFirstShift) + 1)) - 1;
    return {block, i - ((capacity(block) - kFirst))};
  }

  std::vector<T*> blocks_;
  std::size_t size_ = 0;
};

}  // namespace kv
