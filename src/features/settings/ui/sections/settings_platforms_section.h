#pragma once

// The platforms block of the advanced page: which installed browser the download engine takes
// sign-ins from (with the keyring item a Chromium-family browser locks them with), and the cache
// of analysed links with its size and a clear action. Disk work runs off the UI thread; a gone
// block drops its results.

#include "features/settings/ui/sections/settings_pages.h"

#include <QtCore/QList>

#include <optional>

class QLabel;
class QPushButton;

namespace app::settings {

class SettingsInlineDropdown;
enum class BrowserType;

namespace rows {
inline constexpr const char* cookieImport = "cookie_import_setting";
inline constexpr const char* analysisCache = "extraction_cache_setting";
}  // namespace rows

std::vector<SettingsRowDeclaration> platformsSectionRows(const SettingsRowContext& context);

// The Secret Service item a browser keeps its cookie key under; nothing for Firefox.
std::optional<QString> browserKeyringItem(BrowserType browser);

// The sign-in browser card: the last reload's answer and the card's widgets. Answers older than
// the newest reload are dropped.
struct SettingsCookieCard {
  quint64 loads = 0;
  bool loaded = false;
  QList<BrowserType> installed;
  std::optional<BrowserType> chosen;

  SettingsInlineDropdown* dropdown = nullptr;
  QLabel* noBrowsers = nullptr;
  QWidget* activeRow = nullptr;
  QLabel* active = nullptr;
  QWidget* hintRow = nullptr;
  QLabel* hint = nullptr;
};

// The analysis cache card: the last reload's size and count and the card's widgets. Answers older
// than the newest reload are dropped.
struct SettingsCacheCard {
  quint64 loads = 0;
  bool loaded = false;
  qint64 bytes = 0;
  int count = 0;

  QLabel* size = nullptr;
  QLabel* entries = nullptr;
  QPushButton* clear = nullptr;
};

class SettingsPlatformsSection final : public QWidget {
  Q_OBJECT

 public:
  SettingsPlatformsSection(const SettingsPageServices& services, const std::vector<SettingsRowDeclaration>& rows,
                           QWidget* parent = nullptr);

  // Tests: the shown state once the last reload has answered.
  bool cookiesLoaded() const { return cookies_.loaded; }
  bool cacheLoaded() const { return cache_.loaded; }
  const QList<BrowserType>& offeredBrowsers() const { return cookies_.installed; }
  std::optional<BrowserType> chosenBrowser() const { return cookies_.chosen; }
  SettingsInlineDropdown* browserDropdown() const { return cookies_.dropdown; }
  QLabel* activeLine() const { return cookies_.active; }
  QLabel* keyringHint() const { return cookies_.hint; }
  QLabel* noBrowsersLine() const { return cookies_.noBrowsers; }
  QLabel* cacheSizeText() const { return cache_.size; }
  QLabel* cacheEntriesText() const { return cache_.entries; }
  QPushButton* clearCacheButton() const { return cache_.clear; }

  void chooseBrowser(std::optional<BrowserType> browser);
  void clearCache();
  void reloadCookies();
  void reloadCache();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void showCookies();
  void showCache();
  void applyLook();

  SettingsPageServices services_;
  SettingsCookieCard cookies_;
  SettingsCacheCard cache_;
  // Texts in a colour of their own, and icons, with the role each takes.
  std::vector<std::pair<QLabel*, int>> coloured_;
  std::vector<std::pair<QLabel*, std::pair<controls::AppGlyph, int>>> glyphs_;
};

}  // namespace app::settings
