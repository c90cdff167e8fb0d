#pragma once

// The advanced page: no rows of its own; it stacks the network, platforms and data blocks, each
// with its own title, 32 px apart.

#include "features/settings/ui/sections/settings_pages.h"

namespace app::settings {

// A block of a page that another file declares: its rows and how it is built.
struct SettingsBlockDeclaration {
  std::function<std::vector<SettingsRowDeclaration>(const SettingsRowContext&)> rows;
  std::function<QWidget*(const SettingsPageServices&, const std::vector<SettingsRowDeclaration>&, QWidget* parent)>
      build;
};

// The data block (export, import, reset), declared in settings_data_block.cpp; an empty
// declaration leaves the page ending with the platforms block.
SettingsBlockDeclaration settingsDataBlock();

SettingsPageDeclaration advancedSettingsPage(SettingsBlockDeclaration data = settingsDataBlock());

class SettingsAdvancedSection final : public SettingsPage {
  Q_OBJECT

 public:
  SettingsAdvancedSection(const SettingsPageServices& services, const std::vector<SettingsRowDeclaration>& rows,
                          const SettingsBlockDeclaration& data, QWidget* parent = nullptr);

  QWidget* networkBlock() const { return network_; }
  QWidget* platformsBlock() const { return platforms_; }
  QWidget* dataBlock() const { return data_; }

 private:
  QWidget* network_ = nullptr;
  QWidget* platforms_ = nullptr;
  QWidget* data_ = nullptr;
};

}  // namespace app::settings
