#pragma once

// The latest answer of the app's update check. Nothing until the first check answered; screens
// that offer the update read it and listen for `changed`.

#include "core/update/update_check_response.h"

#include <QtCore/QObject>

#include <optional>

namespace app::core {

class AppUpdateNotifier final : public QObject {
  Q_OBJECT

 public:
  explicit AppUpdateNotifier(QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(AppUpdateNotifier)

  const std::optional<UpdateCheckResponse>& state() const { return state_; }
  // Emits `changed` only when the answer differs.
  void setAnswer(std::optional<UpdateCheckResponse> answer);

 Q_SIGNALS:
  void changed();

 private:
  std::optional<UpdateCheckResponse> state_;
};

}  // namespace app::core
