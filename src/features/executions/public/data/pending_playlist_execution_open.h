#pragma once

// The execution the home screen is to open next (set when the user activates an execution's
// notification), or none. The home screen takes it, sets it back to none and opens it.

#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>

namespace app::executions {

class PendingPlaylistExecutionOpen final : public QObject {
  Q_OBJECT
 public:
  explicit PendingPlaylistExecutionOpen(QObject* parent = nullptr) : QObject(parent) {}

  const std::optional<QString>& value() const { return value_; }
  // Emits changed when the value differs.
  void set(std::optional<QString> executionId);
  // The stored id (none for an absent or blank one), leaving none behind.
  std::optional<QString> take();

 Q_SIGNALS:
  void changed();

 private:
  std::optional<QString> value_;
};

}  // namespace app::executions
