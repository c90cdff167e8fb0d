#pragma once

// The general page: notifications with the desktop's permission note, launch at login, close to
// the tray, then the data-sharing card and the capture card.

#include "features/settings/ui/sections/settings_pages.h"

class QPushButton;
class QStackedWidget;

namespace app::controls {
class BrandSwitch;
}

namespace app::settings {

class SettingsRow;

// Crash reports and usage statistics. Turning a switch off takes effect at once and for the rest
// of the run, whatever the store answers; a refused "on" is put back to off.
class SharingSettingsCard final : public QWidget {
  Q_OBJECT

 public:
  SharingSettingsCard(const SettingsPageServices& services, const std::vector<SettingsRowDeclaration>& rows,
                      QWidget* parent = nullptr);

 private:
  void refresh();
  void change(bool crashReports, bool enabled);

  SettingsPageServices services_;
  controls::BrandSwitch* crash_ = nullptr;
  controls::BrandSwitch* usage_ = nullptr;
};

class SettingsGeneralSection final : public SettingsPage {
  Q_OBJECT

 public:
  SettingsGeneralSection(const SettingsPageServices& services, const std::vector<SettingsRowDeclaration>& rows,
                         QWidget* parent = nullptr);

  bool permissionNoteShown() const;

 private:
  void refresh();
  void refreshLaunchAtLogin();
  void checkPermission();
  void changeLaunchAtLogin(bool enabled);

  SettingsPageServices services_;
  bool permissionDenied_ = false;
  controls::BrandSwitch* notifications_ = nullptr;
  QWidget* permissionNote_ = nullptr;
  SettingsRow* launchRow_ = nullptr;
  QStackedWidget* launchTrailing_ = nullptr;
  controls::BrandSwitch* launchSwitch_ = nullptr;
  controls::BrandSwitch* tray_ = nullptr;
};

}  // namespace app::settings
