/*
 * Reports the queue's queued count as the active job count, or 0 when queue_ is null, and passes
 * activityChanged on as activeJobCountChanged, keeping no count itself.
 */
#include "app/shell/conversion_queue_tray_activity.h"

#include "features/conversion/public/queue/conversion_queue_notifier.h"

namespace app::shell {

ConversionQueueTrayActivity::ConversionQueueTrayActivity(conversion::ConversionQueueNotifier& queue, QObject* parent)
    : ConversionQueueActivity(parent), queue_(&queue) {
  connect(&queue, &conversion::ConversionQueueNotifier::activityChanged, this,
          &ConversionQueueActivity::activeJobCountChanged);
}

int ConversionQueueTrayActivity::activeJobCount() const { return queue_ ? queue_->queuedCount() : 0; }

}  // namespace app::shell
