/*
 * Collects the app's download, conversion and playback sources, with callbacks into the session
 * marker, and attaches them as crash signal hooks tied to the scaffold.
 */
#include "app/wiring/crash_signal_hooks_wiring.h"

#include "app/di/app_container.h"
#include "app/startup/session_marker.h"
#include "features/crash_signals/domain/crash_signal_hooks.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/player/playback_services.h"

namespace app::crash_signals {

void installCrashSignalHooks(core::AppContainer& container, QObject& scaffold) {
  CrashSignalHookSources sources;
  sources.downloads = container.downloads().road().notifier().get();
  sources.conversions = &container.tools().conversionQueue();
  sources.playback = &container.player().playback().session();
  sources.setActivity = [](core::SessionActivity activity) { core::SessionMarker::instance().setActivity(activity); };
  sources.sessionStart = []() -> std::optional<SignalTime> {
    const std::optional<core::SessionRecord>& current = core::SessionMarker::instance().current();
    // No record or an invalid start time gives no value, so a bogus time is never converted.
    if (!current || !current->startedAt.isValid()) return std::nullopt;
    return SignalTime(std::chrono::milliseconds(current->startedAt.toMSecsSinceEpoch()));
  };
  // Looked up on each call, not at set-up; the container must outlive the hooks.
  sources.controller = [&container] { return &container.backend().crashSignals(); };
  attachCrashSignalHooks(std::move(sources), &scaffold);
}

}  // namespace app::crash_signals
