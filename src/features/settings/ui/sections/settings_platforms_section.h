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

class SettingsPlatformsSection final : public QWidget {
  Q_OBJECT

 public:
  SettingsPlatformsSection(const SettingsPageServices& services, const std::vector<SettingsRowDeclaration>& rows,
                           QWidget* parent = nullptr);

  // Tests: the shown state once the last reload has answered.
  bool cookiesLoaded() const { return cookiesLoaded_; }
  bool cacheLoaded() const { return cacheLoaded_; }
  const QList<BrowserType>& offeredBrowsers() const { return installed_; }
  std::optional<BrowserType> chosenBrowser() const { return chosen_; }
  SettingsInlineDropdown* browserDropdown() const { return dropdown_; }
  QLabel* activeLine() const { return active_; }
  QLabel* keyringHint() const { return hint_; }
  QLabel* noBrowsersLine() const { return noBrowsers_; }
  QLabel* cacheSizeText() const { return size_; }
  QLabel* cacheEntriesText() const { return entries_; }
  QPushButton* clearCacheButton() const { return clear_; }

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
  // Results older than the newest reload are dropped.
  quint64 cookieLoads_ = 0;
  quint64 cacheLoads_ = 0;
  bool cookiesLoaded_ = false;
  bool cacheLoaded_ = false;
  QList<BrowserType> installed_;
  std::optional<BrowserType> chosen_;
  qint64 cacheBytes_ = 0;
  int cacheCount_ = 0;

  SettingsInlineDropdown* dropdown_ = nullptr;
  QLabel* noBrowsers_ = nullptr;
  QWidget* activeRow_ = nullptr;
  QLabel* active_ = nullptr;
  QWidget* hintRow_ = nullptr;
  QLabel* hint_ = nullptr;
  QLabel* size_ = nullptr;
  QLabel* entries_ = nullptr;
  QPushButton* clear_ = nullptr;
  // Texts in a colour of their own, and icons, with the role each takes.
  std::vector<std::pair<QLabel*, int>> coloured_;
  std::vector<std::pair<QLabel*, std::pair<controls::AppGlyph, int>>> glyphs_;
};

}  // namespace app::settings
