/*
 * Keeps the package version and build number in one process-wide state that holds placeholders
 * until a successful init() replaces them. The getters copy from that state at each call, so a
 * text fetched before init() stays a placeholder. No lock guards it, so init() belongs before
 * other threads read it.
 */
#include "core/constants/app_constants.h"

#include "core/config/brand_config.h"

#ifndef APP_VERSION_TEXT
#define APP_VERSION_TEXT ""
#endif
#ifndef APP_BUILD_NUMBER_TEXT
#define APP_BUILD_NUMBER_TEXT ""
#endif

namespace app::core {
namespace {

struct PackageState {
  // Placeholders until init(): a version no real release carries, so nothing mistakes it for one.
  QString appVersion = QStringLiteral("0.0.0");
  QString buildNumber = QStringLiteral("0");
  bool versionFromPackage = false;
};

// Built on first use, so even a call during static initialisation finds the placeholders ready.
PackageState& state() {
  static PackageState packageState;
  return packageState;
}

}  // namespace

QString AppConstants::appName() { return BrandConfig::current().displayName(); }

QString AppConstants::databaseName() { return BrandConfig::current().brandWord(); }

QString AppConstants::appVersion() { return state().appVersion; }

QString AppConstants::buildNumber() { return state().buildNumber; }

bool AppConstants::versionFromPackage() { return state().versionFromPackage; }

PackageInfo AppConstants::compiledPackageInfo() {
  return PackageInfo{QStringLiteral(APP_VERSION_TEXT), QStringLiteral(APP_BUILD_NUMBER_TEXT)};
}

void AppConstants::init() {
  init([] { return std::optional<PackageInfo>(compiledPackageInfo()); });
}

void AppConstants::init(const PackageInfoSource& source) {
  std::optional<PackageInfo> info;
  try {
    if (source) info = source();
  } catch (...) {
    return;
  }
  // Tested before anything is written, so a blank version cannot leave a new build number beside
  // the old version.
  if (!info || info->version.trimmed().isEmpty()) return;
  PackageState& current = state();
  current.appVersion = info->version;
  current.buildNumber = info->buildNumber.trimmed();
  current.versionFromPackage = true;
}

void AppConstants::setForTesting(const QString& appVersion, const QString& buildNumber, bool versionFromPackage) {
  state() = PackageState{appVersion, buildNumber, versionFromPackage};
}

}  // namespace app::core
