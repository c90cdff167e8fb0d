/*
 * Supplies the source execution feature with its database hooks, notifications and live-watch
 * processor. The download queue gets three hooks that ask the execution store about one download;
 * each opens the database only for that call and answers false when it can't get an answer. The
 * services bundle shares one watched repository with the notification delivery, which shows system
 * and in-app notices and opens an execution on the home destination. Live watches are made on
 * demand from the inputs their caller passes in.
 */
#include "app/wiring/source_execution_wiring.h"

#include "app/di/app_container.h"
#include "core/database/app_database.h"
#include "core/desktop/notification_center_service.h"
#include "core/desktop/notification_service.h"
#include "core/logging/app_logger.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/executions/data/live_metadata_probe.h"
#include "features/executions/public/data/playlist_execution_providers.h"
#include "features/executions/public/data/source_execution_repository.h"
#include "features/executions/domain/source_execution_notification_delivery.h"
#include "features/executions/domain/source_live_watch_processor.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "widgets/desktop/window_service.h"
#include "widgets/navigation/navigation_notifier.h"

#include <QCoro/QCoroTask>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

namespace app::shell {

namespace {

// A new random id at each call: "app-" followed by a 36-character UUID, so 40 characters in total.
// Two service bundles, even over the same database, therefore get different owner ids.
QString sourceWiringOwnerId() { return QStringLiteral("app-") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

// A system notice only while the window is not in front; the in-app list always.
QCoro::Task<void> sourceWiringShow(QPointer<desktop::NotificationCenterService> center,
                                   executions::SourceExecutionAggregateNotification notice, QString body,
                                   std::function<void()> open) {
  using Kind = executions::SourceExecutionAggregateNotificationKind;
  QWidget* window = desktop::WindowService::window();
  // No window at all counts as not focused, so the notice then goes to the system.
  const bool focused = window && window->isActiveWindow();
  desktop::NotificationService& system = desktop::NotificationService::instance();
  if (focused) {
    // With the window in front, a system notice shown earlier under the same id is taken down
    // instead of a new one being shown.
    co_await system.dismissIdentified(notice.notificationId());
  } else {
    co_await system.showIdentified(notice.notificationId(), notice.title, body, std::move(open));
  }
  // Checked after the await, because the center may be destroyed while the system call is pending.
  // The system part has been done by then; only the in-app entry is dropped.
  if (!center) co_return;
  // Only liveStarted and completed have a type of their own here. Any other kind is listed as a
  // failed download, so a new kind that is not a failure needs its own branch.
  const desktop::AppNotificationType type = notice.kind == Kind::liveStarted ? desktop::AppNotificationType::downloadStarted
                                            : notice.kind == Kind::completed ? desktop::AppNotificationType::downloadComplete
                                                                             : desktop::AppNotificationType::downloadFailed;
  center->add(type, notice.title, body, notice.notificationId(),
              std::map<QString, QString>{{QStringLiteral("executionId"), notice.executionId}});
}

// One store call of the download hooks: false without a database, logged and false on a failure.
template <typename Call>
QCoro::Task<bool> sourceWiringAsk(std::weak_ptr<database::AppDatabase> database, Call call, QString failureText) {
  // The store works on a reference to the database, so this local shared pointer has to live until
  // the awaited call ends. The store and the passed callable are held in the same coroutine frame
  // for the same reason.
  const std::shared_ptr<database::AppDatabase> db = database.lock();
  if (!db) co_return false;
  executions::SourceExecutionRepository store(*db);
  const core::Result<bool> answer = co_await call(store);
  if (answer.isSuccess()) co_return answer.dataOrThrow();
  core::appLogger.warning(failureText + core::readableMessage(answer.exceptionOrNull()));
  co_return false;
}

}  // namespace

void addSourceExecutionDownloadHooks(downloads::DownloadsQueueInputs& inputs,
                                     std::weak_ptr<database::AppDatabase> database) {
  // The hooks capture the database weakly, so a queue that still holds them doesn't keep it open.
  // The failure text is built before the call is made: for id 42 it ends in "Download #42: ", and
  // the error message is appended only on a failure.
  inputs.sourceExecutions.markLiveDownloadStarted = [database](qint64 id) {
    return sourceWiringAsk(
        database,
        [id](executions::SourceExecutionRepository& store) {
          return store.markLiveDownloadStarted(id, QDateTime::currentDateTime());
        },
        QStringLiteral("[Source execution] Could not persist live-start notification for Download #%1: ").arg(id));
  };
  inputs.sourceExecutions.requeueDeferredLiveStart = [database](qint64 id) {
    return sourceWiringAsk(
        database,
        [id](executions::SourceExecutionRepository& store) {
          return store.requeueLiveStartupDeferred(id, QDateTime::currentDateTime());
        },
        QStringLiteral("[Source execution] Could not put Download #%1 back under live watch: ").arg(id));
  };
  // Because errors also answer false, a failed lookup reads as "not part of a source execution",
  // the same as for an ordinary download.
  inputs.sourceExecutions.isGroupedSourceExecution = [database](qint64 id) {
    return sourceWiringAsk(
        database,
        [id](executions::SourceExecutionRepository& store) { return store.suppressIndividualNotificationForDownload(id); },
        QStringLiteral("Source execution notification ownership lookup failed for download %1: ").arg(id));
  };
}

work::SourceExecutionServices makeSourceExecutionServices(core::AppContainer& container) {
  core::AppContainer* app = &container;
  work::SourceExecutionServices services;
  auto repository = std::make_shared<executions::SourceExecutionRepository>(container.database());
  // Called on the one instance that goes to both the services and the notification delivery. The
  // short-lived stores made by the download hooks are separate objects and are not set to watch.
  repository->watchChanges();
  services.repository = repository;
  // Preparation and live probing get separate pools, so waiting probes don't use up permits meant
  // for preparations.
  services.preparationPermits = std::make_shared<work::SourcePreparationPermitPool>(2);
  services.liveProbePermits = std::make_shared<work::SourcePreparationPermitPool>(1);

  executions::SourceExecutionNotificationDeliveryService::Dependencies delivery;
  delivery.repository = repository;
  delivery.deliveryOwnerId = sourceWiringOwnerId();
  // Reads the setting at each call, so switching notifications off takes effect without building
  // the services again.
  delivery.enabled = [app] { return app->settings().notifier().state().notificationsEnabled; };
  QPointer<desktop::NotificationCenterService> center(&container.shell().notificationCenter());
  delivery.show = [center](executions::SourceExecutionAggregateNotification notice, QString body,
                           std::function<void()> open) {
    return sourceWiringShow(center, std::move(notice), std::move(body), std::move(open));
  };
  // The window comes to the home destination, which then opens the execution.
  delivery.open = [app](const QString& executionId) {
    // A missing window skips only the raising; the navigation and the pending id below still
    // happen.
    if (QWidget* window = desktop::WindowService::window()) {
      window->show();
      window->raise();
      window->activateWindow();
    }
    app->shell().navigation()->navigateToHome();
    app->sources().playlistExecutions().pendingOpen().set(executionId);
  };
  // The dependencies are moved in here, so delivery must be complete before this line; later
  // changes to the local would not reach the service.
  services.notifications = std::make_shared<executions::SourceExecutionNotificationDeliveryService>(std::move(delivery));

  services.createLiveWatchProcessor = [app](work::SourceLiveWatchInputs inputs) -> std::shared_ptr<work::SourceLiveWatchProcessor> {
    executions::SourceLiveWatchProcessor::Dependencies deps;
    deps.repository = std::dynamic_pointer_cast<executions::SourceExecutionRepository>(inputs.repository);
    // The cast gives null for an empty pointer as well as for a repository of another type. The
    // factory then returns no processor, so its caller has to test the result.
    if (!deps.repository) return nullptr;
    // The probe is built with the timeout from the inputs, and the callback passes the limit it
    // receives on to the engine. The engine is looked up in the container at each probe, not kept
    // from the time the processor was made.
    deps.probe = std::make_shared<executions::YtDlpLiveMetadataProbe>(
        [app](QString url, std::chrono::seconds limit) -> QCoro::Task<core::Result<downloads::VideoInfo>> {
          const std::shared_ptr<engines::YtDlpDataSource> engine = app->downloads().road().ytDlpDataSource();
          engines::YtDlpAnalysisRequest request;
          request.url = std::move(url);
          co_return co_await engine->extractInfo(std::move(request), limit);
        },
        inputs.probeTimeout);
    // Owner id, permit pools and gate are taken from the inputs, not from the bundle built above,
    // so the caller decides which pools a processor shares with others.
    deps.runtimeOwnerId = inputs.ownerId;
    deps.onAdmitted = inputs.resumeAdmittedExecution;
    deps.preparationPermits = inputs.preparationPermits;
    deps.liveProbePermits = inputs.liveProbePermits;
    deps.gate = inputs.gate;
    return std::make_shared<executions::SourceLiveWatchProcessor>(std::move(deps));
  };
  return services;
}

}  // namespace app::shell
