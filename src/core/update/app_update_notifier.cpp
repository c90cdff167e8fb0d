/*
 * Stores the last answer before announcing it, so a slot on `changed` reads the new one.
 */
#include "core/update/app_update_notifier.h"

namespace app::core {

AppUpdateNotifier::AppUpdateNotifier(QObject* parent) : QObject(parent) {}

void AppUpdateNotifier::setAnswer(std::optional<UpdateCheckResponse> answer) {
  if (answer == state_) return;
  state_ = answer;
  Q_EMIT changed();
}

}  // namespace app::core
