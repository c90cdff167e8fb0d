/*
 * Builds the rows of the settings pages as lists of declarations and finds a declaration by its
 * key. Each builder appends its rows in page order and skips those the context or the brand rules
 * out, so whoever calls it with the same context gets the same rows. Titles and subtitles are
 * handed on as callables, not as finished text. A separate fixed list of keys gives the order in
 * which the search puts its first rows.
 */
#include "features/settings/ui/settings_rows.h"

#include "core/config/brand_config.h"
#include "l10n/app_localizations.h"

namespace app::settings {

using l10n::AppLocalizations;

namespace {

// The key literal becomes a QString here, which is the form findRow compares. A row without a
// subtitle gets an empty LiveText by default.
SettingsRowDeclaration row(const char* key, SettingsSection section, l10n::LiveText title,
                           l10n::LiveText subtitle = {}) {
  return {QString::fromLatin1(key), section, std::move(title), std::move(subtitle)};
}

}  // namespace

std::vector<SettingsRowDeclaration> generalSectionRows(const SettingsRowContext& context) {
  const SettingsSection g = SettingsSection::general;
  std::vector<SettingsRowDeclaration> out;
  out.push_back(row(rows::notifications, g, &AppLocalizations::settingsEnableNotifications,
                    &AppLocalizations::settingsEnableNotificationsSubtitle));
  if (context.launchAtLoginAvailable) {
    // This title takes the app's name as an argument, so it needs a lambda; the other titles on
    // this page are plain functions without arguments.
    out.push_back(row(rows::launchAtLogin, g, [] { return AppLocalizations::settingsStartAtLogin(AppLocalizations::appName()); },
                      &AppLocalizations::settingsStartWithSystemSubtitle));
  }
  out.push_back(row(rows::closeToTray, g, &AppLocalizations::settingsCloseToMenuBar));
  out.push_back(row(rows::crashReports, g, &AppLocalizations::signalsSendsCrashReports,
                    &AppLocalizations::signalsSendsCrashReportsSub));
  out.push_back(row(rows::usage, g, &AppLocalizations::signalsSendsUsage, &AppLocalizations::signalsSendsUsageSub));
  if (context.captureCardAvailable) out.push_back(row(rows::captureCard, g, &AppLocalizations::floatingCaptureSettingsTitle));
  return out;
}

std::vector<SettingsRowDeclaration> downloadsSectionRows(const SettingsRowContext& context) {
  const SettingsSection d = SettingsSection::downloads;
  std::vector<SettingsRowDeclaration> out;
  // The subtitle names the current count; the search matches its wording with the default.
  out.push_back(row(rows::concurrentDownloads, d, &AppLocalizations::settingsConcurrentDownloads,
                    [] { return AppLocalizations::settingsConcurrentDownloadsSubtitle(3); }));
  out.push_back(row(rows::autoStart, d, &AppLocalizations::settingsAutoStartDownloads,
                    &AppLocalizations::settingsAutoStartDownloadsSubtitle));
  out.push_back(row(rows::clipboardDetection, d, &AppLocalizations::settingsAutoClipboardDetection,
                    &AppLocalizations::settingsAutoClipboardDetectionSubtitle));
  // The brand decides this row, not a flag of the context: a brand without library filing gets six
  // download rows, one with it gets seven.
  if (core::brandTraits(context.brand).libraryFiling) {
    out.push_back(row(rows::playlistSuggestions, d, &AppLocalizations::settingsDownloadsPlaylistOrganizationSuggestions,
                      &AppLocalizations::settingsDownloadsPlaylistOrganizationSuggestionsDescription));
  }
  out.push_back(row(rows::qualityFallback, d, &AppLocalizations::qualityFallbackTitle,
                    &AppLocalizations::qualityFallbackDescription));
  out.push_back(row(rows::forceRemux, d, &AppLocalizations::settingsFormatPreferencesForceRemux));
  out.push_back(row(rows::bandwidth, d, &AppLocalizations::bandwidthTitle));
  return out;
}

std::vector<SettingsRowDeclaration> filesSectionRows(const SettingsRowContext& context) {
  const SettingsSection f = SettingsSection::files;
  std::vector<SettingsRowDeclaration> out;
  out.push_back(row(rows::downloadLocation, f, &AppLocalizations::settingsDownloadLocation));
  out.push_back(row(rows::subfolders, f, &AppLocalizations::settingsFilesSubfoldersTitle,
                    &AppLocalizations::settingsFilesSubfoldersDesc));
  // This flag and the vault's below start as false in SettingsRowContext, so a context that leaves
  // them alone yields just the first two rows.
  if (context.studioAvailable) {
    out.push_back(row(rows::studioOutput, f, &AppLocalizations::settingsFilesStudioOutput,
                      &AppLocalizations::settingsFilesStudioOutputDesc));
  }
  if (context.vaultContentsAvailable) {
    out.push_back(row(rows::vaultContents, f, &AppLocalizations::settingsFilesVaultContents,
                      &AppLocalizations::settingsFilesVaultContentsDesc));
  }
  return out;
}

std::vector<SettingsRowDeclaration> browserSectionRows(const SettingsRowContext&) {
  const SettingsSection b = SettingsSection::browser;
  std::vector<SettingsRowDeclaration> out;
  out.push_back(row(rows::adBlock, b, &AppLocalizations::adBlockToggle, &AppLocalizations::adBlockDescription));
  out.push_back(row(rows::popupBlocker, b, &AppLocalizations::popupBlockerToggle, &AppLocalizations::popupBlockerDescription));
  out.push_back(row(rows::httpsOnly, b, &AppLocalizations::httpsToggle, &AppLocalizations::httpsDescription));
  return out;
}

std::vector<SettingsRowDeclaration> dataSectionRows(const SettingsRowContext&) {
  // The data block sits on the advanced page, so its rows carry that section; a search result
  // takes its section from here and would otherwise open the wrong page.
  const SettingsSection a = SettingsSection::advanced;
  std::vector<SettingsRowDeclaration> out;
  out.push_back(row(rows::exportSettings, a, &AppLocalizations::settingsExport));
  out.push_back(row(rows::importSettings, a, &AppLocalizations::settingsImport));
  out.push_back(row(rows::resetToDefaults, a, &AppLocalizations::settingsResetToDefaults));
  return out;
}

const std::vector<QString>& leadingSearchRowKeys() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<QString> keys = [] {
    std::vector<QString> out;
    // The order here is the order of the results. Some keys are written out as text and must equal
    // the declared key letter for letter: "ad_block_setting" is the same key as rows::adBlock. A
    // misspelt one still compiles and just matches no row.
    for (const char* key :
         {rows::notifications, rows::crashReports, rows::usage, rows::captureCard, rows::concurrentDownloads,
          rows::autoStart, rows::clipboardDetection, rows::bandwidth, rows::qualityFallback, rows::forceRemux,
          rows::downloadLocation, rows::subfolders, rows::studioOutput, rows::vaultContents, "hardware_decode_setting",
          "background_audio_setting", "ad_block_setting", "popup_blocker_setting", "https_only_setting",
          "proxy_setting", "geo_bypass_setting", "socket_timeout_setting", "max_retries_setting",
          "http_chunk_size_setting", "settings_export_setting", "settings_import_setting",
          "reset_to_defaults_setting"}) {
      out.push_back(QString::fromLatin1(key));
    }
    return out;
  }();
  return keys;
}

const SettingsRowDeclaration* findRow(const std::vector<SettingsRowDeclaration>& rows, const QString& key) {
  // The scan stops at the first match, so of two rows with one key the later is not reached. The
  // pointer refers into the caller's vector: it dangles once that vector is changed or destroyed,
  // so do not keep the result of a call on a temporary.
  for (const SettingsRowDeclaration& declared : rows) {
    if (declared.key == key) return &declared;
  }
  return nullptr;
}

}  // namespace app::settings
