#pragma once

// What ties the crash signals to the running session: the activity written into the session
// record (so a later launch can tell what a bad end interrupted), and the watch over the download
// list that feeds the controller interrupted downloads, completions and the first new download.

#include "core/utils/session_activity.h"
#include "features/crash_signals/data/crash_signals_state.h"
#include "features/crash_signals/domain/startup_interruption_tracker.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace app::conversion {
struct ConversionJob;
class ConversionQueueNotifier;
}

namespace app::downloads {
class DownloadsNotifier;
}

namespace app::player {
enum class PlaybackSurfaceKind;
class PlaybackSurfaceSessionNotifier;
}

namespace app::crash_signals {

class CrashSignalsController;

// A merge or other post-processing wins over everything, then a running conversion, then bytes
// coming in, then playback.
core::SessionActivity deriveSessionActivity(const QList<downloads::DownloadEntity>& downloads,
                                            const QList<conversion::ConversionJob>& jobs, player::PlaybackSurfaceKind surface);

// The session's activity, derived again whenever one of its sources changes; `changed` only when
// the value does. A source that is gone counts as doing nothing.
class SessionActivityProvider final : public QObject {
  Q_OBJECT

 public:
  SessionActivityProvider(downloads::DownloadsNotifier* downloads, conversion::ConversionQueueNotifier* conversions,
                          player::PlaybackSurfaceSessionNotifier* playback, QObject* parent = nullptr);
  core::SessionActivity value() const { return value_; }

 Q_SIGNALS:
  void changed(app::core::SessionActivity activity);

 private:
  void refresh();

  QPointer<downloads::DownloadsNotifier> downloads_;
  QPointer<conversion::ConversionQueueNotifier> conversions_;
  QPointer<player::PlaybackSurfaceSessionNotifier> playback_;
  core::SessionActivity value_ = core::SessionActivity::idle;
};

struct CrashSignalHookSources {
  downloads::DownloadsNotifier* downloads = nullptr;
  conversion::ConversionQueueNotifier* conversions = nullptr;
  player::PlaybackSurfaceSessionNotifier* playback = nullptr;
  // Writes the activity into the running session record.
  std::function<void(core::SessionActivity)> setActivity;
  // The running session's start; none before the session marker started.
  std::function<std::optional<SignalTime>()> sessionStart;
  // None when it cannot be had; the download watch is then left out.
  std::function<CrashSignalsController*()> controller;
  StartupInterruptionTracker::Clock clock;
};

// The listeners, alive as long as the object returned (a child of `owner`).
QObject* attachCrashSignalHooks(CrashSignalHookSources sources, QObject* owner);

}  // namespace app::crash_signals
