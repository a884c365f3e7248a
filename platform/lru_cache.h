#pragma once
// A map that keeps only its `capacity` most recently used entries: reading or writing an entry
// makes it the newest, and a new entry beyond the capacity pushes out the oldest. Not locked:
// the owner guards it as it would a std::map.
#include <cstddef>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace lru_cache {

template <class Key, class Value>
class LruCache {
 public:
  explicit LruCache(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

  // The entry's value (now the newest), or nothing.
  std::optional<Value> get(const Key& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->second;
  }

  // Sets the entry (now the newest); the oldest goes when the cache is over its capacity.
  void put(const Key& key, Value value) {
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(value);
      entries_.splice(entries_.begin(), entries_, it->second);
      return;
    }
    entries_.emplace_front(key, std::move(value));
    index_.emplace(key, entries_.begin());
    if (entries_.size() > capacity_) {
      index_.erase(entries_.back().first);
      entries_.pop_back();
    }
  }

  bool contains(const Key& key) const { return index_.count(key) != 0; }
  std::size_t size() const { return entries_.size(); }
  std::size_t capacity() const { return capacity_; }
  void clear() {
    index_.clear();
    entries_.clear();
  }

 private:
  using Entries = std::list<std::pair<Key, Value>>;
  std::size_t capacity_;
  Entries entries_;  // newest first
  std::unordered_map<Key, typename Entries::iterator> index_;
};

}  // namespace lru_cache
