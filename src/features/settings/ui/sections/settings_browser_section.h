#pragma once

// The browser page: the address bar's search engine, the page-content filters, HTTPS enforcement,
// and clearing the history or the bookmarks after a confirmation. Every value belongs to the
// browser; a write it refuses shows the old value again and the refused indicator.

#include "features/settings/ui/sections/settings_pages.h"

namespace app::controls {
class BrandSwitch;
}

namespace app::settings {

class SettingsInlineDropdown;

class SettingsBrowserSection final : public SettingsPage {
  Q_OBJECT

 public:
  // `services.browser` must be set.
  SettingsBrowserSection(const SettingsPageServices& services, const std::vector<SettingsRowDeclaration>& rows,
                         QWidget* parent = nullptr);

  QCoro::Task<void> clearHistory();
  QCoro::Task<void> clearBookmarks();

 private:
  void refresh();
  void flip(QPointer<ExternalSwitch> value);
  QCoro::Task<void> clear(l10n::LiveText message, l10n::LiveText title, std::function<QCoro::Task<bool>()> clearAll,
                          l10n::LiveText cleared);

  SettingsPageServices services_;
  SettingsInlineDropdown* engine_ = nullptr;
  std::vector<std::pair<QPointer<ExternalSwitch>, controls::BrandSwitch*>> switches_;
};

}  // namespace app::settings
