/*
 * Maps the settings sections to plain names, translated labels, glyphs and positions, and carries
 * a request to open one of them. The request waits in a provider found among the navigation
 * notifier's direct children. The open functions store a request there and then switch to the
 * settings tab; take() hands it over and empties the provider, so it is used once.
 */
#include "features/settings/public/ui/settings_section.h"

#include "l10n/app_localizations.h"
#include "widgets/navigation/navigation_notifier.h"

namespace app::settings {

using l10n::AppLocalizations;

QString sectionName(SettingsSection section) {
  switch (section) {
    case SettingsSection::general: return QStringLiteral("general");
    case SettingsSection::downloads: return QStringLiteral("downloads");
    case SettingsSection::files: return QStringLiteral("files");
    case SettingsSection::player: return QStringLiteral("player");
    case SettingsSection::browser: return QStringLiteral("browser");
    case SettingsSection::advanced: return QStringLiteral("advanced");
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return QStringLiteral("general");
}

// Searches by sectionName itself, so the two directions cannot drift apart. The match is
// case-sensitive: "Files" or an empty name gives general.
SettingsSection sectionFromName(const QString& name) {
  for (const SettingsSection section : kSettingsSections) {
    if (sectionName(section) == name) return section;
  }
  return SettingsSection::general;
}

QString sectionLabel(SettingsSection section) {
  switch (section) {
    case SettingsSection::general: return AppLocalizations::settingsSectionGeneral();
    case SettingsSection::downloads: return AppLocalizations::settingsSectionDownloads();
    case SettingsSection::files: return AppLocalizations::settingsSectionFilesStorage();
    case SettingsSection::player: return AppLocalizations::settingsPlayerCardTitle();
    case SettingsSection::browser: return AppLocalizations::settingsSectionBrowser();
    case SettingsSection::advanced: return AppLocalizations::settingsSectionAdvanced();
  }
  return {};
}

controls::AppGlyph sectionGlyph(SettingsSection section) {
  using controls::AppGlyph;
  switch (section) {
    case SettingsSection::general: return AppGlyph::settings;
    case SettingsSection::downloads: return AppGlyph::downloadTray;
    case SettingsSection::files: return AppGlyph::folder;
    case SettingsSection::player: return AppGlyph::playCircle;
    case SettingsSection::browser: return AppGlyph::globe;
    case SettingsSection::advanced: return AppGlyph::build;
  }
  return AppGlyph::none;
}

int sectionIndex(SettingsSection section) { return static_cast<int>(section); }

// Creates the provider on first use; later calls find that same object, so setter and taker share
// one request.
SettingsInitialSectionProvider& SettingsInitialSectionProvider::of(navigation::NavigationNotifier& navigation) {
  auto* found = navigation.findChild<SettingsInitialSectionProvider*>(QString(), Qt::FindDirectChildrenOnly);
  return found ? *found : *new SettingsInitialSectionProvider(&navigation);
}

void SettingsInitialSectionProvider::set(std::optional<SettingsSectionRequest> request) {
  // Repeating a request that still waits is silent; after a take() the same request signals again.
  if (request == value_) return;
  value_ = std::move(request);
  Q_EMIT changed();
}

std::optional<SettingsSectionRequest> SettingsInitialSectionProvider::take() {
  std::optional<SettingsSectionRequest> out = std::move(value_);
  // Moving out of an optional leaves it engaged, so it is emptied by hand, and before the signal,
  // so that a slot calling take() gets nothing.
  value_.reset();
  if (out) Q_EMIT changed();
  return out;
}

void openNetworkSettings(navigation::NavigationNotifier& navigation) {
  // Stored before the tab switch, so the request is already waiting when navigation starts.
  SettingsInitialSectionProvider::of(navigation).set(SettingsSection::advanced);
  navigation.navigateToTab(kSettingsDestination);
}

void openCaptureSettings(navigation::NavigationNotifier& navigation) {
  SettingsInitialSectionProvider::of(navigation).set(
      SettingsSectionRequest{SettingsSection::general, QString::fromLatin1(kCaptureCardRowKey)});
  navigation.navigateToTab(kSettingsDestination);
}

}  // namespace app::settings
