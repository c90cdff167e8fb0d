#pragma once

// The downloads page: concurrency, auto-start, clipboard detection, (Pelmor) playlist folder
// suggestions, quality fallback, force remux and the bandwidth limit.

#include "features/settings/ui/sections/settings_pages.h"

namespace app::controls {
class BrandSwitch;
}

namespace app::settings {

class SettingsCompactStepper;
class SettingsRow;

class SettingsDownloadsSection final : public SettingsPage {
  Q_OBJECT

 public:
  SettingsDownloadsSection(const SettingsPageServices& services, const std::vector<SettingsRowDeclaration>& rows,
                           QWidget* parent = nullptr);

  // The stored concurrency as shown: clamped to 1..10.
  static int shownConcurrency(qint64 stored);

 private:
  void refresh();
  void flipExternal(QPointer<ExternalSwitch> target);

  SettingsPageServices services_;
  SettingsCompactStepper* stepper_ = nullptr;
  SettingsRow* concurrencyRow_ = nullptr;
  controls::BrandSwitch* autoStart_ = nullptr;
  controls::BrandSwitch* clipboard_ = nullptr;
  controls::BrandSwitch* suggestions_ = nullptr;
  controls::BrandSwitch* fallback_ = nullptr;
  controls::BrandSwitch* remux_ = nullptr;
  SettingsRow* remuxRow_ = nullptr;
};

}  // namespace app::settings
