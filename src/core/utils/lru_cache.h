#pragma once

// A small least-recently-used map with room for 32 entries. Entries are kept from least to most
// recently used; at this size a linear scan beats any index.

#include <cstddef>
#include <list>
#include <optional>
#include <utility>

namespace app::core {

template <typename K, typename V>
class LruCache {
public:
  static constexpr std::size_t kCapacity = 32;

  LruCache() = default;

  // The value of `key`, which becomes the most recently used entry; nothing when absent.
  std::optional<V> get(const K& key) {
    const auto it = find(key);
    if (it == entries_.end()) return std::nullopt;
    entries_.splice(entries_.end(), entries_, it);
    return entries_.back().second;
  }

  // Inserts or replaces `key` as the most recently used entry, evicting the least recently used
  // one when the cache is full.
  void put(const K& key, V value) {
    if (const auto it = find(key); it != entries_.end()) entries_.erase(it);
    if (entries_.size() >= kCapacity) entries_.pop_front();
    entries_.emplace_back(key, std::move(value));
  }

  std::size_t size() const { return entries_.size(); }
  std::size_t capacity() const { return kCapacity; }

private:
  using Entries = std::list<std::pair<K, V>>;

  typename Entries::iterator find(const K& key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == key) return it;
    }
    return entries_.end();
  }

  Entries entries_;
};

}  // namespace app::core
