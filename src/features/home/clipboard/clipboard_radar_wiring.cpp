/*
 * Builds the radar from the shared clipboard services and ties it to the stored setting. Settings
 * changes flow into setEnabled, and a failed start flows back as a write that turns the setting
 * off.
 */
#include "features/home/clipboard/clipboard_radar_wiring.h"

#include "core/utils/detached_task.h"
#include "features/clipboard/public/clipboard_monitor.h"
#include "features/clipboard/public/clipboard_preview_coordinator.h"
#include "features/clipboard/public/clipboard_services.h"
#include "features/home/clipboard/clipboard_radar_notifier.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/public/ui/settings_notifier.h"

#include <QCoro/QCoroTask>

namespace app::home {

std::shared_ptr<ClipboardRadarNotifier> createClipboardRadar(clipboard::ClipboardServices& services,
                                                             settings::SettingsNotifier* settings) {
  // Held as a plain pointer, so the services must outlive the lookups the radar starts.
  clipboard::ClipboardPreviewCoordinator* coordinator = &services.coordinator();
  QPointer<settings::SettingsNotifier> switches = settings;
  auto radar = std::make_shared<ClipboardRadarNotifier>(
      QPointer<clipboard::ClipboardMonitorService>(&services.monitor()),
      [coordinator](QString link) { return coordinator->resolve(std::move(link)); },
      [switches]() -> QCoro::Task<void> {
        if (switches) static_cast<void>(co_await switches->update(settings::table::autoClipboardDetection, false));
      });
  // Without settings nothing ever enables the radar, but direct previews still work.
  if (!settings) return radar;
  // Until the stored settings are read the radar stays off, so a stored "off" never starts it.
  QPointer<ClipboardRadarNotifier> notifier = radar.get();
  const auto follow = [notifier, switches] {
    if (!notifier || !switches) return;
    const bool on = switches->isLoaded() && switches->state().autoClipboardDetection;
    core::runDetached(notifier->setEnabled(on), QStringLiteral("[ClipboardRadar]"));
  };
  QObject::connect(settings, &settings::SettingsNotifier::changed, radar.get(), follow);
  QObject::connect(settings, &settings::SettingsNotifier::loadFinished, radar.get(), follow);
  // Covers settings that were loaded before the connections were made; setEnabled ignores a
  // repeated value.
  follow();
  return radar;
}

}  // namespace app::home
