/*
 * Turns what the app is doing into one activity value and feeds changes in the download list to
 * the crash signals controller. SessionActivityProvider listens to the download, conversion and
 * playback notifiers, derives the value again on their signals and passes on real changes, which
 * the hooks write into the session record. The second path runs from the download notifier through
 * observe() into the tracker, whose callbacks start controller operations without waiting. Both
 * paths are wired once, in the hooks' constructor. The activity path does not need the session
 * start or the controller, so it works even when the download watch is left out.
 */
#include "features/crash_signals/domain/crash_signal_hooks.h"

#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/crash_signals/public/domain/crash_signals_controller.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/player/public/playback_session.h"

#include <QCoro/QCoroTask>

#include <algorithm>

namespace app::crash_signals {

using downloads::DownloadStatus;

core::SessionActivity deriveSessionActivity(const QList<downloads::DownloadEntity>& downloads,
                                            const QList<conversion::ConversionJob>& jobs, player::PlaybackSurfaceKind surface) {
  // The loop only collects flags and the ranking comes afterwards, so list order does not matter:
  // one row downloading and a later one merging gives postProcessing, not downloading.
  bool post = false;
  bool bytes = false;
  for (const downloads::DownloadEntity& download : downloads) {
    switch (download.status) {
      case DownloadStatus::postProcessing:
      case DownloadStatus::merging:
      case DownloadStatus::remuxing:
      case DownloadStatus::converting:
        post = true;
        break;
      case DownloadStatus::downloading:
        bytes = true;
        break;
      default:
        break;
    }
  }
  const bool converting = std::any_of(jobs.cbegin(), jobs.cend(), [](const conversion::ConversionJob& job) {
    return job.status == conversion::ConversionStatus::probing || job.status == conversion::ConversionStatus::converting;
  });
  if (post) return core::SessionActivity::postProcessing;
  if (converting) return core::SessionActivity::converting;
  if (bytes) return core::SessionActivity::downloading;
  if (surface != player::PlaybackSurfaceKind::none) return core::SessionActivity::playing;
  return core::SessionActivity::idle;
}

SessionActivityProvider::SessionActivityProvider(downloads::DownloadsNotifier* downloads,
                                                 conversion::ConversionQueueNotifier* conversions,
                                                 player::PlaybackSurfaceSessionNotifier* playback, QObject* parent)
    : QObject(parent), downloads_(downloads), conversions_(conversions), playback_(playback) {
  if (downloads != nullptr) connect(downloads, &downloads::DownloadsNotifier::changed, this, &SessionActivityProvider::refresh);
  if (conversions != nullptr) {
    connect(conversions, &conversion::ConversionQueueNotifier::changed, this, &SessionActivityProvider::refresh);
  }
  if (playback != nullptr) {
    connect(playback, &player::PlaybackSurfaceSessionNotifier::changed, this, &SessionActivityProvider::refresh);
  }
  // The first value is set without emitting `changed`, as nobody can be connected yet. Whoever
  // creates the provider has to read value() once itself, as attachActivity() does.
  value_ = deriveSessionActivity(downloads_ ? downloads_->state().downloads : QList<downloads::DownloadEntity>{},
                                 conversions_ ? conversions_->jobs() : QList<conversion::ConversionJob>{},
                                 playback_ ? playback_->state().kind : player::PlaybackSurfaceKind::none);
}

void SessionActivityProvider::refresh() {
  const core::SessionActivity next =
      deriveSessionActivity(downloads_ ? downloads_->state().downloads : QList<downloads::DownloadEntity>{},
                            conversions_ ? conversions_->jobs() : QList<conversion::ConversionJob>{},
                            playback_ ? playback_->state().kind : player::PlaybackSurfaceKind::none);
  if (next == value_) return;
  // Stored before the signal goes out, so a listener that calls value() from its slot already sees
  // the new activity.
  value_ = next;
  Q_EMIT changed(next);
}

namespace {

class CrashSignalHooks final : public QObject {
 public:
  CrashSignalHooks(CrashSignalHookSources sources, QObject* parent) : QObject(parent) {
    attachActivity(sources);
    attachDownloads(sources);
  }

 private:
  void attachActivity(const CrashSignalHookSources& sources) {
    if (!sources.setActivity) return;
    try {
      auto* activity = new SessionActivityProvider(sources.downloads, sources.conversions, sources.playback, this);
      std::function<void(core::SessionActivity)> write = sources.setActivity;
      connect(activity, &SessionActivityProvider::changed, this, [write](core::SessionActivity value) { write(value); });
      // Records the starting activity, which the provider never signals. Without this the record
      // would stay as it was until the first change.
      write(activity->value());
    } catch (...) {
      // The record then keeps its last activity; nothing else depends on it.
      core::appLogger.debug(QStringLiteral("[CrashSignals] The session activity is not recorded"));
    }
  }

  void attachDownloads(const CrashSignalHookSources& sources) {
    // Without a session start there is nothing to hand the tracker as its reference time, so the
    // whole download watch is skipped.
    const std::optional<SignalTime> start = sources.sessionStart ? sources.sessionStart() : std::nullopt;
    if (!start || sources.downloads == nullptr || !sources.controller) return;
    CrashSignalsController* controller = nullptr;
    try {
      controller = sources.controller();
    } catch (...) {
      controller = nullptr;
    }
    if (controller == nullptr) return;
    controller_ = controller;
    downloads_ = sources.downloads;
    // The tracker's calls start the controller's operations without waiting for them.
    const auto run = [](QPointer<CrashSignalsController> held, auto operation) {
      if (held) core::runDetached(operation(*held), QStringLiteral("[CrashSignals]"));
    };
    QPointer<CrashSignalsController> held(controller);
    tracker_ = std::make_unique<StartupInterruptionTracker>(
        *start, [held, run] { run(held, [](CrashSignalsController& c) { return c.recordCompletion(); }); },
        [held, run] { run(held, [](CrashSignalsController& c) { return c.onNewDownload(); }); },
        [held, run](QList<qint64> ids) {
          run(held, [ids](CrashSignalsController& c) { return c.onRecoveryFailedRows(ids); });
        },
        sources.clock);
    connect(sources.downloads, &downloads::DownloadsNotifier::changed, this, &CrashSignalHooks::observe);
    // Looks at the list as it is now; rows loaded before the connection was made would otherwise
    // wait for the next change.
    observe();
  }

  void observe() {
    if (!downloads_ || !tracker_) return;
    const QList<downloads::DownloadEntity> downloads = downloads_->state().downloads;
    // The tracker goes first; its callbacks may change the controller's card, which is read only
    // afterwards.
    tracker_->observe(downloads);
    if (!controller_) return;
    const std::optional<SessionEndCard> card = controller_->visibleCard();
    if (!card || card->interruptedIds.isEmpty()) return;
    // For a card holding 4 and 7, with 4 downloading again and 7 still failed, `failed` has 7 and
    // `present` has both, so pruneInterrupted() keeps 7. `present` lets it tell an empty list from
    // one without failures.
    QSet<qint64> failed;
    QSet<qint64> present;
    for (const downloads::DownloadEntity& download : downloads) {
      present.insert(download.id);
      if (download.status == DownloadStatus::failed) failed.insert(download.id);
    }
    core::runDetached(controller_->pruneInterrupted(std::move(failed), std::move(present)), QStringLiteral("[CrashSignals]"));
  }

  QPointer<CrashSignalsController> controller_;
  QPointer<downloads::DownloadsNotifier> downloads_;
  std::unique_ptr<StartupInterruptionTracker> tracker_;
};

}  // namespace

QObject* attachCrashSignalHooks(CrashSignalHookSources sources, QObject* owner) {
  // The constructor does all the wiring, so the caller has nothing further to start.
  return new CrashSignalHooks(std::move(sources), owner);
}

}  // namespace app::crash_signals
