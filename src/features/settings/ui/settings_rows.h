#pragma once

// The rows of the settings pages as declarations: a page builds each row's title from its
// declaration, and the settings search lists the same declarations, so a result's label and the
// row's title are one text by construction and the reveal finds the row by its key.

#include "core/l10n/language_change.h"
#include "features/settings/public/ui/settings_section.h"

#include <QtCore/QString>

#include <vector>

namespace app::core {
enum class Brand;
}

namespace app::settings {

struct SettingsRowDeclaration {
  // The row's identity on its page (its object name); never a translated text.
  QString key;
  SettingsSection section = SettingsSection::general;
  l10n::LiveText title;
  // Empty when the row has none; the search also matches it.
  l10n::LiveText subtitle;
};

// What decides which rows a page shows.
struct SettingsRowContext {
  core::Brand brand;
  // Studio output: only when a studio exists in this build.
  bool studioAvailable = false;
  // The vault's contents: only when the app hands in a way to open them.
  bool vaultContentsAvailable = false;
  // The launch-at-login row: only where the platform supports it.
  bool launchAtLoginAvailable = true;
  // The capture card: only when the app offers one.
  bool captureCardAvailable = true;
  // The player's hardware decoding, the cookie browser and the analysis cache: only with their
  // owners.
  bool hardwareDecodeAvailable = true;
  bool cookieImportAvailable = true;
  bool analysisCacheAvailable = true;
};

namespace rows {
// Keys the other screens and the tests name.
inline constexpr const char* notifications = "notifications_setting";
inline constexpr const char* launchAtLogin = "system_auto_launch_setting";
inline constexpr const char* closeToTray = "close_to_tray_setting";
inline constexpr const char* crashReports = "sharing_crash_reports";
inline constexpr const char* usage = "sharing_usage";
inline constexpr const char* captureCard = kCaptureCardRowKey;
inline constexpr const char* concurrentDownloads = "concurrent_downloads_setting";
inline constexpr const char* autoStart = "auto_start_downloads_setting";
inline constexpr const char* clipboardDetection = "auto_clipboard_detection_setting";
inline constexpr const char* playlistSuggestions = "playlist_organization_suggestions_setting";
inline constexpr const char* qualityFallback = "quality_fallback_setting";
inline constexpr const char* forceRemux = "force_remux_setting";
inline constexpr const char* bandwidth = "bandwidth_limit_setting";
inline constexpr const char* downloadLocation = "download_location_setting";
inline constexpr const char* subfolders = "platform_subfolders_setting";
inline constexpr const char* studioOutput = "studio_output_setting";
inline constexpr const char* vaultContents = "vault_contents_setting";
inline constexpr const char* searchEngine = "search_engine_setting";
inline constexpr const char* adBlock = "ad_block_setting";
inline constexpr const char* popupBlocker = "popup_blocker_setting";
inline constexpr const char* mediaSniffing = "media_sniffing_setting";
inline constexpr const char* httpsOnly = "https_only_setting";
inline constexpr const char* clearHistory = "clear_history_setting";
inline constexpr const char* clearBookmarks = "clear_bookmarks_setting";
inline constexpr const char* exportSettings = "settings_export_setting";
inline constexpr const char* importSettings = "settings_import_setting";
inline constexpr const char* resetToDefaults = "reset_to_defaults_setting";
}  // namespace rows

std::vector<SettingsRowDeclaration> generalSectionRows(const SettingsRowContext& context);
std::vector<SettingsRowDeclaration> downloadsSectionRows(const SettingsRowContext& context);
std::vector<SettingsRowDeclaration> filesSectionRows(const SettingsRowContext& context);
// The three filter titles the search finds on the browser page.
std::vector<SettingsRowDeclaration> browserSectionRows(const SettingsRowContext& context);
// Export, import and reset: the data block of the advanced page.
std::vector<SettingsRowDeclaration> dataSectionRows(const SettingsRowContext& context);

// The rows the search lists first, in this order; every other declared row follows in page order.
// Keys of pages not built yet are listed here already and simply not found.
const std::vector<QString>& leadingSearchRowKeys();

// The declaration of `key` in `rows`, or nothing.
const SettingsRowDeclaration* findRow(const std::vector<SettingsRowDeclaration>& rows, const QString& key);

}  // namespace app::settings
