#pragma once

// The error line under the header's link field: the download flows put a message there, the
// header clears it on every edit of the field.

#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>

namespace app::home {

struct UrlFieldError {
  QString message;

  bool operator==(const UrlFieldError&) const = default;
};

class UrlFieldErrorNotifier final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(UrlFieldErrorNotifier)

 public:
  explicit UrlFieldErrorNotifier(QObject* parent = nullptr) : QObject(parent) {}

  const std::optional<UrlFieldError>& state() const { return state_; }

  // Notifies on every call, also for the message already shown: the header shakes again.
  void show(const QString& message);
  // Notifies only when an error was shown.
  void clear();

 Q_SIGNALS:
  void changed();

 private:
  std::optional<UrlFieldError> state_;
};

}  // namespace app::home
