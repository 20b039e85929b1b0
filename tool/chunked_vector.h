// A sequence that grows by chunks of a fixed size and never moves what it
// holds: growing a std::vector copies every element into new memory, and
// each page of new memory costs a fault when first touched, which on a
// large glyph set costs more than the work itself. An element is found by
// its index in two steps (its chunk, then its place in it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace quorvane {

template <typename T, size_t kChunkBits = 10>
class ChunkedVector {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  static constexpr size_t kChunk = size_t{1} << kChunkBits;

  size_t size() const { return size_; }
  T& operator[](size_t i) { return chunks_[i >> kChunkBits][i & (kChunk - 1)]; }
  const T& operator[](size_t i) const { return chunks_[i >> kChunkBits][i & (kChunk - 1)]; }

  void push_back(const T& value) {
    if ((size_ >> kChunkBits) == chunks_.size()) {
      // Raw room: each element is made as it is added, so the chunk's
      // untouched part costs nothing until then.
      chunks_.emplace_back(std::allocator<T>().allocate(kChunk));
    }
    std::construct_at(&chunks_[size_ >> kChunkBits][size_ & (kChunk - 1)], value);
    ++size_;
  }

 private:
  struct Free {
    void operator()(T* chunk) const { std::allocator<T>().deallocate(chunk, kChunk); }
  };
  std::vector<std::unique_ptr<T[], Free>> chunks_;
  size_t size_ = 0;
};

}  // namespace quorvane
