// A growable array on the host allocator, for plug-in data kept between calls.
#pragma once

#include <cstring>
#include <type_traits>

#include "kwhost/memory.h"

/// A growable array of plain values (vectors, matrices, pointers) whose storage comes from the
/// host allocator under the source tag it was made with. Growing can fail: `Push` and `Reserve`
/// then answer false and leave the array as it was. Elements are copied bytewise when the
/// storage moves, so T must be trivially copyable.
template <class T>
class GeDynamicArray {
  static_assert(std::is_trivially_copyable_v<T>, "GeDynamicArray moves its elements bytewise");

 public:
  /// An empty array whose storage is tagged with `sourceTag` and `line`.
  explicit GeDynamicArray(const char* sourceTag = "host\\dynamicarray", LONG line = 0)
      : sourceTag_(sourceTag), line_(line) {}
  ~GeDynamicArray() { FreeArray(); }
  GeDynamicArray(const GeDynamicArray&) = delete;
  GeDynamicArray& operator=(const GeDynamicArray&) = delete;

  /// The number of elements.
  LONG GetCount() const { return count_; }
  /// The elements, or null while no storage is allocated.
  T* GetArray() { return data_; }
  const T* GetArray() const { return data_; }
  /// Element i; i must lie in [0, GetCount()).
  T& operator[](LONG i) { return data_[i]; }
  const T& operator[](LONG i) const { return data_[i]; }

  /// Makes room for `capacity` elements in all. False, with the array unchanged, when the
  /// storage cannot be allocated or `capacity` is negative.
  Bool Reserve(LONG capacity) {
    if (capacity < 0) return false;
    if (capacity <= capacity_) return true;
    T* grown = GeAllocArray<T>(capacity, sourceTag_, line_);
    if (!grown) return false;
    if (count_ > 0) std::memcpy(grown, data_, sizeof(T) * static_cast<size_t>(count_));
    GeFree(data_);
    data_ = grown;
    capacity_ = capacity;
    return true;
  }

  /// Appends `value`. False, with the array unchanged, when the storage cannot grow.
  Bool Push(const T& value) {
    if (count_ == capacity_) {
      if (count_ == kMaxCount) return false;
      // Doubling keeps appending linear overall.
      const LONG doubled = capacity_ > kMaxCount / 2 ? kMaxCount : 2 * capacity_;
      if (!Reserve(doubled > kFirstCapacity ? doubled : kFirstCapacity)) return false;
    }
    data_[count_++] = value;
    return true;
  }

  /// Removes the last element and hands it to `value` when given. False when empty.
  Bool Pop(T* value = nullptr) {
    if (count_ == 0) return false;
    --count_;
    if (value) *value = data_[count_];
    return true;
  }

  /// Removes element i, moving the later ones down. False when i is out of range.
  Bool Remove(LONG i) {
    if (i < 0 || i >= count_) return false;
    std::memmove(data_ + i, data_ + i + 1, sizeof(T) * static_cast<size_t>(count_ - i - 1));
    --count_;
    return true;
  }

  /// Removes every element and keeps the storage.
  void Clear() { count_ = 0; }

  /// Removes every element and returns the storage to the host allocator.
  void FreeArray() {
    GeFree(data_);
    count_ = 0;
    capacity_ = 0;
  }

 private:
  static constexpr LONG kFirstCapacity = 8;
  static constexpr LONG kMaxCount = 0x7fffffff;

  const char* sourceTag_;
  LONG line_;
  T* data_ = nullptr;
  LONG count_ = 0;
  LONG capacity_ = 0;
};
