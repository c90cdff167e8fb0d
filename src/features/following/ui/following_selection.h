#pragma once

// The followed source selected in the workspace; none selects all of them.

#include <QtCore/QObject>

#include <optional>

namespace app::following {

class FollowingSelection final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  const std::optional<qint64>& value() const { return value_; }
  void setValue(std::optional<qint64> value) {
    if (value == value_) return;
    value_ = value;
    Q_EMIT changed();
  }

 Q_SIGNALS:
  void changed();

 private:
  std::optional<qint64> value_;
};

}  // namespace app::following
