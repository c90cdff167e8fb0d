#pragma once

// The holds on automatic dispatch: while one is held no queue pass starts anything, and an
// automatic start that began before a hold stops at its next check. The end of the last hold runs
// the pass the holds kept back.

#include <QtCore/QtGlobal>

#include <functional>
#include <utility>

namespace app::downloads {

class AutomaticDispatchHolds final {
 public:
  explicit AutomaticDispatchHolds(std::function<void()> onLastEnd) : onLastEnd_(std::move(onLastEnd)) {}

  void begin() {
    ++generation_;
    ++count_;
  }
  // Ends one hold; the last one's end runs the pass. Without a hold: nothing.
  void end() {
    if (count_ == 0) return;
    --count_;
    if (count_ == 0 && onLastEnd_) onLastEnd_();
  }
  // Drops one hold without a pass (the start-up pass ending before its recovery).
  void drop() {
    if (count_ > 0) --count_;
  }
  bool held() const { return count_ > 0; }
  // Counts the holds begun; a start remembers it to tell whether one began since.
  quint64 generation() const { return generation_; }
  // No hold now, and none began since `generation`.
  bool clearSince(quint64 generation) const { return count_ == 0 && generation_ == generation; }

 private:
  std::function<void()> onLastEnd_;
  int count_ = 0;
  quint64 generation_ = 0;
};

}  // namespace app::downloads
