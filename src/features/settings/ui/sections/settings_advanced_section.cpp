/*
 * Puts the advanced page together from the network rows, the platform rows and a block passed in
 * as a declaration. The page's rows function produces the row list in that order, and its build
 * function creates the widget that hands the same list to each block. Both closures keep their own
 * copy of the block declaration, so the caller's argument need not outlive the call.
 */
#include "features/settings/ui/sections/settings_advanced_section.h"

#include "features/settings/ui/sections/settings_network_section.h"
#include "features/settings/ui/sections/settings_platforms_section.h"

namespace app::settings {

SettingsPageDeclaration advancedSettingsPage(SettingsBlockDeclaration data) {
  SettingsPageDeclaration page;
  page.section = SettingsSection::advanced;
  page.rows = [data](const SettingsRowContext& context) {
    std::vector<SettingsRowDeclaration> out = networkSectionRows(context);
    for (SettingsRowDeclaration& row : platformsSectionRows(context)) out.push_back(std::move(row));
    if (data.rows) {
      for (SettingsRowDeclaration& row : data.rows(context)) {
        // Retagged here, so a supplied block's rows belong to this page whatever section they were
        // declared with.
        row.section = SettingsSection::advanced;
        out.push_back(std::move(row));
      }
    }
    return out;
  };
  page.build = [data](const SettingsPageServices& services, const std::vector<SettingsRowDeclaration>& rows,
                      QWidget* parent) -> QWidget* { return new SettingsAdvancedSection(services, rows, data, parent); };
  return page;
}

SettingsAdvancedSection::SettingsAdvancedSection(const SettingsPageServices& services,
                                                 const std::vector<SettingsRowDeclaration>& rows,
                                                 const SettingsBlockDeclaration& data, QWidget* parent)
    : SettingsPage(SettingsSection::advanced, Untitled{}, parent) {
  network_ = new SettingsNetworkSection(services, rows, this);
  addBlock(network_, 0);
  platforms_ = new SettingsPlatformsSection(services, rows, this);
  addBlock(platforms_, 32);
  if (data.build) {
    // The builder may return null, as createSettingsDataSection() does without data services;
    // dataBlock() then stays null.
    data_ = data.build(services, rows, this);
    if (data_) addBlock(data_, 32);
  }
}

}  // namespace app::settings
