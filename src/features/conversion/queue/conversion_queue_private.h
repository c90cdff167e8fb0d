#pragma once

// The queue's bookkeeping of running work, shared by its source files.

#include "core/errors/result.h"
#include "core/process/one_shot.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMetaObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::conversion {

inline constexpr QLatin1String kConversionQueueTag{"[ConversionQueue] "};

// The reading of one job's progress stream. Cancelling it drops the events still to come; the
// reader keeps going to the stream's end, which comes once the job's process has exited.
struct ConversionSubscription {
  bool cancelled = false;
  core::OneShot<core::Unit> finished;
};

// A thumbnail or subtitle extraction under way.
struct ConversionPendingExtraction {
  core::OneShot<core::Unit> finished;
};

struct ConversionQueueNotifier::Private {
  core::OneShot<bool> loaded;
  QMetaObject::Connection gateConnection;
  bool disposed = false;
  QHash<QString, std::shared_ptr<ConversionSubscription>> progressSubscriptions;
  QHash<QString, std::shared_ptr<ConversionPendingExtraction>> pendingExtractions;
  // The one ffmpeg repair under way, shared by every job that found ffmpeg missing.
  std::optional<core::OneShot<bool>> ffmpegRepair;
  QHash<QString, core::OneShot<core::Unit>> pendingCancels;
  QSet<QString> cancellingJobIds;
  QSet<QString> historyActionJobIds;
  QHash<QString, QList<qint64>> etaSamples;
};

}  // namespace app::conversion
