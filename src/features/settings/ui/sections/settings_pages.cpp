#include "features/settings/ui/sections/settings_pages.h"

#include "features/settings/ui/controls/settings_controls.h"
#include "features/settings/ui/sections/settings_advanced_section.h"
#include "features/settings/ui/sections/settings_browser_section.h"
#include "features/settings/ui/sections/settings_data_section.h"
#include "features/settings/ui/sections/settings_downloads_section.h"
#include "features/settings/ui/sections/settings_files_section.h"
#include "features/settings/ui/sections/settings_general_section.h"
#include "features/settings/ui/sections/settings_player_section.h"
#include "core/l10n/bidi.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace app::settings {

namespace {

bool shownAsReplacement(char32_t code) {
  if (code < 0x20 || (code >= 0x7F && code < 0xA0)) return true;
  switch (code) {
    case 0x061C: case 0x200E: case 0x200F: case 0x2028: case 0x2029:
    case 0x202A: case 0x202B: case 0x202C: case 0x202D: case 0x202E:
    case 0x2066: case 0x2067: case 0x2068: case 0x2069: return true;
    default: return false;
  }
}

}  // namespace

std::vector<SettingsPageDeclaration> builtSettingsPages() {
  std::vector<SettingsPageDeclaration> pages;
  pages.push_back({SettingsSection::general, &generalSectionRows,
                   [](const SettingsPageServices& services, const std::vector<SettingsRowDeclaration>& rows,
                      QWidget* parent) -> QWidget* { return new SettingsGeneralSection(services, rows, parent); }});
  pages.push_back({SettingsSection::downloads, &downloadsSectionRows,
                   [](const SettingsPageServices& services, const std::vector<SettingsRowDeclaration>& rows,
                      QWidget* parent) -> QWidget* { return new SettingsDownloadsSection(services, rows, parent); }});
  pages.push_back({SettingsSection::files, &filesSectionRows,
                   [](const SettingsPageServices& services, const std::vector<SettingsRowDeclaration>& rows,
                      QWidget* parent) -> QWidget* { return new SettingsFilesSection(services, rows, parent); }});
  pages.push_back({SettingsSection::player, &playerSectionRows,
                   [](const SettingsPageServices& services, const std::vector<SettingsRowDeclaration>& rows,
                      QWidget* parent) -> QWidget* { return new SettingsPlayerSection(services, rows, parent); }});
  pages.push_back({SettingsSection::browser, &browserSectionRows,
                   [](const SettingsPageServices& services, const std::vector<SettingsRowDeclaration>& rows,
                      QWidget* parent) -> QWidget* {
                     if (!services.browser) return placeholderSettingsPage(SettingsSection::browser, parent);
                     return new SettingsBrowserSection(services, rows, parent);
                   }});
  pages.push_back(advancedSettingsPage());
  return pages;
}

QWidget* placeholderSettingsPage(SettingsSection section, QWidget* parent) {
  auto* page = new SettingsPage(section, parent);
  return page;
}

SettingsRowContext rowContextOf(const SettingsPageServices& services) {
  SettingsRowContext context{services.brand};
  context.studioAvailable = services.files.studioFolder && services.files.studioFolder->available();
  context.vaultContentsAvailable = static_cast<bool>(services.files.openVaultContents);
  context.launchAtLoginAvailable = !services.general.launchAtLogin.isNull();
  context.captureCardAvailable = static_cast<bool>(services.general.createCaptureCard);
  context.hardwareDecodeAvailable = !services.media.hardwareDecode.isNull();
  context.cookieImportAvailable = static_cast<bool>(services.media.cookieImport);
  context.analysisCacheAvailable = static_cast<bool>(services.media.analysisCache);
  return context;
}

QString settingsPathText(const QString& path, Qt::LayoutDirection direction) {
  QString shown;
  shown.reserve(path.size() + 2);
  for (qsizetype i = 0; i < path.size(); ++i) {
    const QChar unit = path.at(i);
    char32_t code = unit.unicode();
    if (unit.isHighSurrogate() && i + 1 < path.size() && path.at(i + 1).isLowSurrogate()) {
      shown.append(unit);
      shown.append(path.at(++i));
      continue;
    }
    shown.append(shownAsReplacement(code) ? QChar(0xFFFD) : unit);
  }
  if (direction == Qt::RightToLeft) return l10n::kLeftToRightIsolate + shown + l10n::kPopDirectionalIsolate;
  return shown;
}

SettingsPage::SettingsPage(SettingsSection section, QWidget* parent) : QWidget(parent), section_(section) {
  setObjectName(QStringLiteral("settings_page_") + sectionName(section));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(settingsSectionTitle([section] { return sectionLabel(section); }, this));
  layout->addStretch(1);
}

SettingsPage::SettingsPage(SettingsSection section, Untitled, QWidget* parent) : QWidget(parent), section_(section) {
  setObjectName(QStringLiteral("settings_page_") + sectionName(section));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addStretch(1);
}

void SettingsPage::addBlock(QWidget* block, int gapBefore) {
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  const int at = layout->count() - 1;
  if (gapBefore > 0) layout->insertSpacing(at, gapBefore);
  layout->insertWidget(layout->count() - 1, block);
}

QWidget* SettingsPage::rowWidget(const QString& key) const {
  if (key.isEmpty()) return nullptr;
  return findChild<QWidget*>(key);
}

}  // namespace app::settings
