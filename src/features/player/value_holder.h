#pragma once

// A value any surface can read, overwrite and follow. A follower stays registered as long as the
// handle `listen` gave it lives, so a view that goes takes its listener with it.

#include <QtCore/QtGlobal>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace app::player {

// Removes its listener when destroyed or reset; may outlive the holder.
class ValueListener final {
 public:
  ValueListener() = default;
  explicit ValueListener(std::function<void()> remove) : remove_(std::move(remove)) {}
  ~ValueListener() { reset(); }
  ValueListener(ValueListener&& other) noexcept : remove_(std::exchange(other.remove_, {})) {}
  ValueListener& operator=(ValueListener&& other) noexcept {
    if (this != &other) {
      reset();
      remove_ = std::exchange(other.remove_, {});
    }
    return *this;
  }
  ValueListener(const ValueListener&) = delete;
  ValueListener& operator=(const ValueListener&) = delete;

  void reset() {
    if (std::function<void()> remove = std::exchange(remove_, {})) remove();
  }

 private:
  std::function<void()> remove_;
};

template <typename T>
class ValueHolder {
 public:
  explicit ValueHolder(T initial = T{}) : value_(std::move(initial)) {}
  Q_DISABLE_COPY_MOVE(ValueHolder)

  const T& value() const { return value_; }
  void set(T value) {
    value_ = std::move(value);
    // A listener may drop itself or another one while it is told.
    const std::vector<Entry> told = listeners_->entries;
    for (const Entry& entry : told) {
      if (listeners_->contains(entry.id)) (*entry.listener)(value_);
    }
  }
  [[nodiscard]] ValueListener listen(std::function<void(const T&)> listener) {
    const std::uint64_t id = ++listeners_->lastId;
    listeners_->entries.push_back({id, std::make_shared<std::function<void(const T&)>>(std::move(listener))});
    return ValueListener([weak = std::weak_ptr<Listeners>(listeners_), id] {
      if (const std::shared_ptr<Listeners> listeners = weak.lock())
        std::erase_if(listeners->entries, [id](const Entry& entry) { return entry.id == id; });
    });
  }
  std::size_t listenerCount() const { return listeners_->entries.size(); }

 private:
  struct Entry {
    std::uint64_t id = 0;
    std::shared_ptr<std::function<void(const T&)>> listener;
  };
  struct Listeners {
    std::uint64_t lastId = 0;
    std::vector<Entry> entries;
    bool contains(std::uint64_t id) const {
      return std::any_of(entries.begin(), entries.end(), [id](const Entry& entry) { return entry.id == id; });
    }
  };

  T value_;
  std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
};

}  // namespace app::player
