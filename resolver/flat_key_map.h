#pragma once
// Open-addressing tables for the resolver's hot loops: 64-bit keys (edge keys, packed cells),
// linear probing over flat arrays, no node allocation. Results never depend on the hash: nothing
// iterates a table, callers only look keys up.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace veltis {

inline std::uint64_t mixKey64(std::uint64_t key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  key *= 0xc4ceb9fe1a85ec53ULL;
  key ^= key >> 33;
  return key;
}

// Power of two with room for `expected` entries at a load of at most one half.
inline std::size_t flatTableCapacity(std::size_t expected) {
  std::size_t capacity = 16;
  while (capacity < expected * 2) capacity *= 2;
  return capacity;
}

// Map from a 64-bit key to a small value. Sized up front for the expected count; grows by
// doubling only when a caller's estimate was short. Pointers returned by find and insert stay
// valid until the next insert.
template <typename Value>
class FlatKeyMap {
 public:
  explicit FlatKeyMap(std::size_t expected = 0) { rebuild(flatTableCapacity(expected)); }

  Value* find(std::uint64_t key) {
    const std::size_t slot = slotOf(key);
    return used_[slot] ? &values_[slot] : nullptr;
  }
  const Value* find(std::uint64_t key) const {
    const std::size_t slot = slotOf(key);
    return used_[slot] ? &values_[slot] : nullptr;
  }

  // Stores `value` when the key is absent. Returns the stored value and whether it was new.
  std::pair<Value*, bool> insert(std::uint64_t key, const Value& value) {
    if ((count_ + 1) * 2 > keys_.size()) rebuild(keys_.size() * 2);
    const std::size_t slot = slotOf(key);
    if (used_[slot]) return {&values_[slot], false};
    used_[slot] = 1;
    keys_[slot] = key;
    values_[slot] = value;
    ++count_;
    return {&values_[slot], true};
  }

  // Removes the key when present; later entries of its probe run shift back into the gap, so no
  // tombstones accumulate.
  bool erase(std::uint64_t key) {
    std::size_t hole = slotOf(key);
    if (!used_[hole]) return false;
    const std::size_t mask = keys_.size() - 1;
    std::size_t next = (hole + 1) & mask;
    while (used_[next]) {
      const std::size_t home = static_cast<std::size_t>(mixKey64(keys_[next])) & mask;
      // Move the entry when its home lies cyclically outside (hole, next].
      const bool movable =
          hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
      if (movable) {
        keys_[hole] = keys_[next];
        values_[hole] = values_[next];
        hole = next;
      }
      next = (next + 1) & mask;
    }
    used_[hole] = 0;
    --count_;
    return true;
  }

  std::size_t size() const { return count_; }

 private:
  std::size_t slotOf(std::uint64_t key) const {
    const std::size_t mask = keys_.size() - 1;
    std::size_t slot = static_cast<std::size_t>(mixKey64(key)) & mask;
    while (used_[slot] && keys_[slot] != key) slot = (slot + 1) & mask;
    return slot;
  }

  void rebuild(std::size_t capacity) {
    assert((capacity & (capacity - 1)) == 0);
    std::vector<std::uint64_t> oldKeys(capacity, 0);
    std::vector<Value> oldValues(capacity);
    std::vector<std::uint8_t> oldUsed(capacity, 0);
    oldKeys.swap(keys_);
    oldValues.swap(values_);
    oldUsed.swap(used_);
    count_ = 0;
    for (std::size_t i = 0; i < oldKeys.size(); ++i) {
      if (!oldUsed[i]) continue;
      const std::size_t slot = slotOf(oldKeys[i]);
      used_[slot] = 1;
      keys_[slot] = oldKeys[i];
      values_[slot] = std::move(oldValues[i]);
      ++count_;
    }
  }

  std::vector<std::uint64_t> keys_;
  std::vector<Value> values_;
  std::vector<std::uint8_t> used_;
  std::size_t count_ = 0;
};

}  // namespace veltis
