#pragma once

// The followed source selected in the workspace (none selects all of them) and how many of the
// newest items its feed loads. Both outlive the workspace.

#include <QtCore/QObject>

#include <algorithm>
#include <optional>

namespace app::following {

class FollowingSelection final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDefaultFeedLimit = 50;
  static constexpr int kMaxFeedLimit = 500;

  using QObject::QObject;

  const std::optional<qint64>& value() const { return value_; }
  void setValue(std::optional<qint64> value) {
    if (value == value_) return;
    value_ = value;
    Q_EMIT changed();
  }

  int feedLimit() const { return feedLimit_; }
  void setFeedLimit(int limit) {
    limit = std::clamp(limit, kDefaultFeedLimit, kMaxFeedLimit);
    if (limit == feedLimit_) return;
    feedLimit_ = limit;
    Q_EMIT changed();
  }

  // One change for both, so a watcher reloads once.
  void select(std::optional<qint64> value, int feedLimit) {
    feedLimit = std::clamp(feedLimit, kDefaultFeedLimit, kMaxFeedLimit);
    if (value == value_ && feedLimit == feedLimit_) return;
    value_ = value;
    feedLimit_ = feedLimit;
    Q_EMIT changed();
  }

 Q_SIGNALS:
  void changed();

 private:
  std::optional<qint64> value_;
  int feedLimit_ = kDefaultFeedLimit;
};

}  // namespace app::following
