#include "core/work/work_interfaces.h"

#include <QCoro/QCoroTask>

namespace app::work {

namespace {

// Emits none of the inherited signals, so a listener must not wait here for a first count or
// revision.
class WorkInterfacesNullRepository final : public SourceExecutionRepository {
 public:
  QCoro::Task<core::Result<SourceExecutionRecoveryResult>> recoverAbandonedPreparation() override {
    co_return core::Result<SourceExecutionRecoveryResult>::success({});
  }
  QCoro::Task<core::Result<std::optional<QDateTime>>> earliestNextLiveProbeAt() override {
    // An empty value inside a success means no probe is scheduled, which a caller can tell from a
    // read that failed.
    co_return core::Result<std::optional<QDateTime>>::success(std::nullopt);
  }
  QCoro::Task<core::Result<QSet<QString>>> activeExecutionIds() override {
    co_return core::Result<QSet<QString>>::success({});
  }
  // Without executions an owed id has nothing to come back to: taking the intent drops it.
  QCoro::Task<core::Result<void>> setControlIntent(QString, SourceExecutionControlIntent) override {
    co_return core::Result<void>::success();
  }
  QCoro::Task<core::Result<SourceExecutionActivitySnapshot>> getActivitySnapshot(QSet<qint64>) override {
    co_return core::Result<SourceExecutionActivitySnapshot>::success({});
  }
};

class WorkInterfacesNullLiveWatch final : public SourceLiveWatchProcessor {
 public:
  QCoro::Task<SourceLiveWatchOutcome> processOneDue() override { co_return SourceLiveWatchOutcome::noWork; }
};

class WorkInterfacesNullDelivery final : public SourceExecutionNotificationDelivery {
 public:
  QCoro::Task<int> publishPending() override { co_return 0; }
};

}  // namespace

QString sourceExecutionControlIntentName(SourceExecutionControlIntent intent) {
  // Any value but `run` gives "pause", so a new enumerator would be stored as "pause" until it has
  // its own case.
  return intent == SourceExecutionControlIntent::run ? QStringLiteral("run") : QStringLiteral("pause");
}

std::shared_ptr<SourceExecutionRepository> nullSourceExecutionRepository() {
  return std::make_shared<WorkInterfacesNullRepository>();
}

std::shared_ptr<SourceLiveWatchProcessor> nullSourceLiveWatchProcessor() {
  return std::make_shared<WorkInterfacesNullLiveWatch>();
}

std::shared_ptr<SourceExecutionNotificationDelivery> nullSourceExecutionNotificationDelivery() {
  return std::make_shared<WorkInterfacesNullDelivery>();
}

}  // namespace app::work
