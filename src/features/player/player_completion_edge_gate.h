#pragma once

// One accepted edge per rising "completed" flag: players and the picture-in-picture window report
// completion again and again while they stay at the end.

namespace app::player {

class PlayerCompletionEdgeGate final {
 public:
  // True only on the first true after a false (or after reset).
  bool accept(bool completed) {
    if (!completed) {
      latched_ = false;
      return false;
    }
    if (latched_) return false;
    latched_ = true;
    return true;
  }
  void reset() { latched_ = false; }
  bool latched() const { return latched_; }

 private:
  bool latched_ = false;
};

}  // namespace app::player
