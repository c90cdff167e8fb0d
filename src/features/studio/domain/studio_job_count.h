#pragma once

// The number of jobs the conversion queue holds, as the studio's mode bar shows it. The queue
// fills this in; until it exists the count comes from a fixed source.

#include <QtCore/QObject>

namespace app::studio {

class StudioJobCount : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  virtual int count() const = 0;

 Q_SIGNALS:
  void changed();
};

// A count set from outside (no queue yet: 0).
class FixedStudioJobCount final : public StudioJobCount {
  Q_OBJECT

 public:
  explicit FixedStudioJobCount(int count = 0, QObject* parent = nullptr) : StudioJobCount(parent), count_(count) {}
  int count() const override { return count_; }
  void set(int count) {
    if (count == count_) return;
    count_ = count;
    Q_EMIT changed();
  }

 private:
  int count_;
};

}  // namespace app::studio
