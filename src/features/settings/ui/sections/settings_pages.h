#pragma once

// The pages of the settings screen as declarations: which rows a page declares and how it is
// built. A section without a declared page shows its title only.

#include "features/settings/ui/settings_page_services.h"
#include "features/settings/ui/settings_rows.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

namespace app::settings {

struct SettingsPageDeclaration {
  SettingsSection section = SettingsSection::general;
  std::function<std::vector<SettingsRowDeclaration>(const SettingsRowContext&)> rows;
  std::function<QWidget*(const SettingsPageServices&, const std::vector<SettingsRowDeclaration>&, QWidget* parent)>
      build;
};

// General, downloads, files, player, browser and advanced.
std::vector<SettingsPageDeclaration> builtSettingsPages();

// The title-only page of a section that has no page yet.
QWidget* placeholderSettingsPage(SettingsSection section, QWidget* parent);

// What the row context of the pages is for these services.
SettingsRowContext rowContextOf(const SettingsPageServices& services);

// `path` for display: control and direction characters shown as U+FFFD so that the shown text
// cannot reorder or break the row, and, in right-to-left layouts, within U+2066/U+2069.
QString settingsPathText(const QString& path, Qt::LayoutDirection direction);

// A page: a column of the title, a 16 px gap and its cards.
class SettingsPage : public QWidget {
  Q_OBJECT

 public:
  SettingsPage(SettingsSection section, QWidget* parent);
  SettingsSection section() const { return section_; }
  // The row (or card) declared under `key`, if the page shows it.
  QWidget* rowWidget(const QString& key) const;

 protected:
  struct Untitled {};
  // A page whose blocks bring their own titles.
  SettingsPage(SettingsSection section, Untitled, QWidget* parent);
  void addBlock(QWidget* block, int gapBefore = 16);

 private:
  SettingsSection section_;
};

}  // namespace app::settings
