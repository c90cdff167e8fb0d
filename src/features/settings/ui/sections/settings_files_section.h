#pragma once

// The files page: the download folder (checked for writing before it is stored), the platform
// subfolders with an example path, the studio's output folder when a studio exists, and the way
// into the vault's contents when the app offers one.

#include "features/settings/ui/sections/settings_pages.h"

namespace app::controls {
class BrandSwitch;
}

namespace app::settings {

class SettingsRow;

class SettingsFilesSection final : public SettingsPage {
  Q_OBJECT

 public:
  SettingsFilesSection(const SettingsPageServices& services, const std::vector<SettingsRowDeclaration>& rows,
                       QWidget* parent = nullptr);

  // The subfolder example for this state, shown with `direction`.
  static QString subfolderExample(bool subfolders, const QString& downloadPath, const QString& brandFolder,
                                  Qt::LayoutDirection direction);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void refresh();
  void pickDownloadFolder();
  void pickStudioFolder();

  SettingsPageServices services_;
  SettingsRow* location_ = nullptr;
  SettingsRow* subfolders_ = nullptr;
  SettingsRow* studio_ = nullptr;
  SettingsRow* vault_ = nullptr;
  controls::BrandSwitch* subfolderSwitch_ = nullptr;
  bool picking_ = false;
};

}  // namespace app::settings
