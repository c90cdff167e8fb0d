/*
 * Stores the current message and emits changed() after updating it, so slots read the new state.
 */
#include "features/home/domain/url_field_error.h"

namespace app::home {

void UrlFieldErrorNotifier::show(const QString& message) {
  state_ = UrlFieldError{message};
  Q_EMIT changed();
}

void UrlFieldErrorNotifier::clear() {
  if (!state_) return;
  state_.reset();
  Q_EMIT changed();
}

}  // namespace app::home
