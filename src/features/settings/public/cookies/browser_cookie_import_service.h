#pragma once

// Which installed web browser the download engine may read cookies from ("--cookies-from-browser"),
// for sites that only serve signed-in users. Browsers are found by their profile folders on Linux:
// the usual one under the XDG config folder (Firefox: ~/.mozilla/firefox as well) and the snap and
// flatpak ones. The choice is kept under "cookie_import_browser" as the browser name the engine
// accepts. Nothing is cached: every call looks at the folders again.

#include "core/preferences/preference_store.h"
#include "features/settings/public/domain/preference_enums.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace app::settings {

enum class BrowserType { chrome, firefox, edge, brave, opera, chromium, vivaldi };

// Stored names, which are also the names the download engine takes.
template <>
struct EnumInfo<BrowserType> {
  static constexpr const char* typeName = "BrowserType";
  static constexpr std::array names{"chrome", "firefox", "edge", "brave", "opera", "chromium", "vivaldi"};
};

struct BrowserTypes final {
  BrowserTypes() = delete;
  // Declaration order.
  static const QList<BrowserType>& values();
  // The order in which suggestions are made.
  static const QList<BrowserType>& fallbackOrder();
  // The browser whose stored name equals the text exactly; nothing otherwise.
  static std::optional<BrowserType> fromString(const QString& text);
};

// "Google Chrome", "Firefox", ...
QString label(BrowserType browser);

class BrowserCookieImportService final {
 public:
  static constexpr char kPreferenceKey[] = "cookie_import_browser";

  // Reads one environment variable; empty when it is not set.
  using Environment = std::function<QString(const QString& name)>;
  static QString processEnvironment(const QString& name);

  explicit BrowserCookieImportService(std::shared_ptr<preferences::PreferenceStore> preferences,
                                      Environment environment = &processEnvironment);

  // The profile folders that mark a browser as installed, the usual one first.
  QStringList profileFolders(BrowserType browser) const;
  // The installed browsers in declaration order.
  QList<BrowserType> detectInstalled() const;

  // The stored browser when it is installed here, else nothing (the stored choice stays).
  std::optional<BrowserType> selectedBrowser() const;
  // Stores the browser's name, or removes the key for nothing; true when persisted.
  QCoro::Task<bool> setSelectedBrowser(std::optional<BrowserType> browser);

  // The value for "--cookies-from-browser" of the selected browser, or nothing.
  std::optional<QString> cookiesFromBrowserArg() const;
  // The value for one browser: its name, or "<name>:<profile folder>" when only a snap or flatpak
  // profile exists (the engine looks only in the usual folder by itself). Nothing when the
  // browser is not installed.
  std::optional<QString> cookiesFromBrowserArgFor(BrowserType browser) const;

  // The installed browsers in the fallback order; empty when none is installed.
  QList<BrowserType> suggestFallbackBrowserChain() const;
  std::optional<BrowserType> suggestFallbackBrowser() const;

 private:
  QString home() const;
  QString configHome() const;
  // The first existing profile folder and whether it is the usual one.
  std::optional<std::pair<QString, bool>> installedProfile(BrowserType browser) const;

  std::shared_ptr<preferences::PreferenceStore> preferences_;
  Environment environment_;
};

}  // namespace app::settings
