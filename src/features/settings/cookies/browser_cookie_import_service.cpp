#include "features/settings/public/cookies/browser_cookie_import_service.h"

#include <QtCore/QFileInfo>
#include <QtCore/QtGlobal>

namespace app::settings {

const QList<BrowserType>& BrowserTypes::values() {
  static const QList<BrowserType> all{BrowserType::chrome, BrowserType::firefox, BrowserType::edge,
                                      BrowserType::brave,  BrowserType::opera,   BrowserType::chromium,
                                      BrowserType::vivaldi};
  return all;
}

const QList<BrowserType>& BrowserTypes::fallbackOrder() {
  static const QList<BrowserType> order{BrowserType::chrome,  BrowserType::edge,  BrowserType::brave,
                                        BrowserType::firefox, BrowserType::vivaldi, BrowserType::opera,
                                        BrowserType::chromium};
  return order;
}

std::optional<BrowserType> BrowserTypes::fromString(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  return enumFromName<BrowserType>(text);
}

QString label(BrowserType browser) {
  switch (browser) {
    case BrowserType::chrome: return QStringLiteral("Google Chrome");
    case BrowserType::firefox: return QStringLiteral("Firefox");
    case BrowserType::edge: return QStringLiteral("Microsoft Edge");
    case BrowserType::brave: return QStringLiteral("Brave");
    case BrowserType::opera: return QStringLiteral("Opera");
    case BrowserType::chromium: return QStringLiteral("Chromium");
    case BrowserType::vivaldi: return QStringLiteral("Vivaldi");
  }
  return QString();
}

QString BrowserCookieImportService::processEnvironment(const QString& name) {
  return qEnvironmentVariable(name.toLocal8Bit().constData());
}

BrowserCookieImportService::BrowserCookieImportService(std::shared_ptr<preferences::PreferenceStore> preferences,
                                                       Environment environment)
    : preferences_(std::move(preferences)), environment_(std::move(environment)) {
  if (!environment_) environment_ = &processEnvironment;
}

QString BrowserCookieImportService::home() const {
  // Without HOME the folders are looked up from the file-system root.
  return environment_(QStringLiteral("HOME"));
}

QString BrowserCookieImportService::configHome() const {
  const QString configured = environment_(QStringLiteral("XDG_CONFIG_HOME"));
  // The XDG rules ignore a relative value.
  if (configured.startsWith(QLatin1Char('/'))) return configured;
  return home() + QStringLiteral("/.config");
}

QStringList BrowserCookieImportService::profileFolders(BrowserType browser) const {
  const QString h = home();
  const QString config = configHome();
  const QString flatpak = h + QStringLiteral("/.var/app/");
  const QString snap = h + QStringLiteral("/snap/");
  switch (browser) {
    case BrowserType::chrome:
      return {config + QStringLiteral("/google-chrome"), flatpak + QStringLiteral("com.google.Chrome/config/google-chrome")};
    case BrowserType::firefox:
      return {h + QStringLiteral("/.mozilla/firefox"), config + QStringLiteral("/mozilla/firefox"),
              snap + QStringLiteral("firefox/common/.mozilla/firefox"),
              flatpak + QStringLiteral("org.mozilla.firefox/.mozilla/firefox")};
    case BrowserType::edge:
      return {config + QStringLiteral("/microsoft-edge"), flatpak + QStringLiteral("com.microsoft.Edge/config/microsoft-edge")};
    case BrowserType::brave:
      return {config + QStringLiteral("/BraveSoftware/Brave-Browser"),
              snap + QStringLiteral("brave/current/.config/BraveSoftware/Brave-Browser"),
              flatpak + QStringLiteral("com.brave.Browser/config/BraveSoftware/Brave-Browser")};
    case BrowserType::opera:
      return {config + QStringLiteral("/opera"), snap + QStringLiteral("opera/current/.config/opera"),
              flatpak + QStringLiteral("com.opera.Opera/config/opera")};
    case BrowserType::chromium:
      return {config + QStringLiteral("/chromium"), snap + QStringLiteral("chromium/common/chromium"),
              flatpak + QStringLiteral("org.chromium.Chromium/config/chromium")};
    case BrowserType::vivaldi:
      return {config + QStringLiteral("/vivaldi"), snap + QStringLiteral("vivaldi/current/.config/vivaldi"),
              flatpak + QStringLiteral("com.vivaldi.Vivaldi/config/vivaldi")};
  }
  return {};
}

std::optional<std::pair<QString, bool>> BrowserCookieImportService::installedProfile(BrowserType browser) const {
  const QStringList folders = profileFolders(browser);
  for (qsizetype i = 0; i < folders.size(); ++i) {
    if (QFileInfo(folders[i]).isDir()) return std::pair(folders[i], i == 0);
  }
  return std::nullopt;
}

QList<BrowserType> BrowserCookieImportService::detectInstalled() const {
  QList<BrowserType> installed;
  for (const BrowserType browser : BrowserTypes::values()) {
    if (installedProfile(browser)) installed.append(browser);
  }
  return installed;
}

std::optional<BrowserType> BrowserCookieImportService::selectedBrowser() const {
  const std::optional<QString> stored = preferences_->getString(QString::fromLatin1(kPreferenceKey)).dataOrNull();
  if (!stored) return std::nullopt;
  const std::optional<BrowserType> browser = BrowserTypes::fromString(*stored);
  if (!browser || !installedProfile(*browser)) return std::nullopt;
  return browser;
}

QCoro::Task<bool> BrowserCookieImportService::setSelectedBrowser(std::optional<BrowserType> browser) {
  const std::shared_ptr<preferences::PreferenceStore> preferences = preferences_;
  const QString key = QString::fromLatin1(kPreferenceKey);
  if (!browser) co_return co_await preferences->remove(key);
  co_return co_await preferences->setString(key, name(*browser));
}

std::optional<QString> BrowserCookieImportService::cookiesFromBrowserArg() const {
  const std::optional<BrowserType> browser = selectedBrowser();
  if (!browser) return std::nullopt;
  return cookiesFromBrowserArgFor(*browser);
}

std::optional<QString> BrowserCookieImportService::cookiesFromBrowserArgFor(BrowserType browser) const {
  const auto profile = installedProfile(browser);
  if (!profile) return std::nullopt;
  // The engine splits its argument at ":", so a folder holding one cannot be passed.
  if (profile->second || profile->first.contains(QLatin1Char(':'))) return name(browser);
  return name(browser) + QLatin1Char(':') + profile->first;
}

QList<BrowserType> BrowserCookieImportService::suggestFallbackBrowserChain() const {
  const QList<BrowserType> installed = detectInstalled();
  QList<BrowserType> chain;
  for (const BrowserType browser : BrowserTypes::fallbackOrder()) {
    if (installed.contains(browser)) chain.append(browser);
  }
  return chain;
}

std::optional<BrowserType> BrowserCookieImportService::suggestFallbackBrowser() const {
  const QList<BrowserType> chain = suggestFallbackBrowserChain();
  if (chain.isEmpty()) return std::nullopt;
  return chain.first();
}

}  // namespace app::settings
