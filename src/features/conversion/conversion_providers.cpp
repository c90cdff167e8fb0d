/*
 * Replaces each notifier's stored value by a move, then emits changed(), so slots already read the
 * new value.
 */
#include "features/conversion/public/conversion_providers.h"

namespace app::conversion {

void ConversionConfigNotifier::set(ConversionConfig config) {
  value_ = std::move(config);
  Q_EMIT changed();
}

void StudioLaunchRequestNotifier::set(std::optional<StudioLaunchRequest> request) {
  value_ = std::move(request);
  Q_EMIT changed();
}

}  // namespace app::conversion
