#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>

namespace app::core {

// What the platform reports about the installed package.
struct PackageInfo {
  QString version;
  QString buildNumber;
  bool operator==(const PackageInfo&) const = default;
};

// Answers the package information; nothing when the request failed.
using PackageInfoSource = std::function<std::optional<PackageInfo>()>;

// Facts fixed per build or read once at start.
class AppConstants final {
 public:
  AppConstants() = delete;

  // The brand's display name ("Tarnu", "Brantiko", "DORVK", "Pelmor").
  static QString appName();
  // The brand word: stem of the database file.
  static QString databaseName();
  // Package version; a placeholder until init() stores the real one.
  static QString appVersion();
  // Package build number, trimmed (may be empty); a placeholder until init().
  static QString buildNumber();
  // Whether appVersion came from the package information; guards every version comparison.
  static bool versionFromPackage();

  // On Linux the package information is the version compiled into this build.
  static PackageInfo compiledPackageInfo();
  // Reads the package information once early in start-up. A blank version or a failed request
  // changes nothing; nothing escapes.
  static void init();
  static void init(const PackageInfoSource& source);

  // Lets tests of version-guarded code put the three values into a known state.
  static void setForTesting(const QString& appVersion, const QString& buildNumber, bool versionFromPackage);
};

}  // namespace app::core
