/*
 * Answers three questions about save folders: the default for a picker, whether a given folder is
 * such a default, and where the Desktop is. Each answer depends on a non-empty HOME, tested before
 * Qt's standard paths are consulted. The default test builds on savePickerDefaultFolder(), so both
 * agree on the brand's folder.
 */
#include "features/home/domain/save_location_folders.h"

#include "core/config/brand_download_path_resolver.h"
#include "core/files/file_system_exception.h"
#include "features/settings/public/domain/settings_state.h"

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>

namespace app::home {

namespace {

bool saveLocationHasHome() { return !qEnvironmentVariable("HOME").isEmpty(); }

}  // namespace

core::Result<QString> savePickerDefaultFolder(core::Brand brand) {
  if (!saveLocationHasHome()) {
    return core::Result<QString>::failure(core::FileSystemException(QStringLiteral("No home folder (HOME is not set)")));
  }
  const core::BrandDownloadPathResolver resolver(core::BrandConfig::resolve(brand),
                                                 &core::BrandDownloadPathResolver::systemDownloadsFolder,
                                                 &core::BrandDownloadPathResolver::systemDocumentsFolder);
  return resolver.resolvePickerDefault();
}

bool isDefaultSaveFolder(const QString& folder, core::Brand brand) {
  if (!saveLocationHasHome()) return false;
  QString path = folder.trimmed();
  // Tested before the absolute-path check, so the placeholder matches whatever its form.
  if (path == QLatin1String(settings::kDownloadsPlaceholder)) return true;
  if (path.isEmpty() || !QDir::isAbsolutePath(path)) return false;
  // The comparison is textual, so both sides are cleaned: "/home/u/Downloads/" becomes
  // "/home/u/Downloads" and matches. Links are not resolved.
  path = QDir::cleanPath(path);
  QStringList defaults;
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (!downloads.isEmpty()) defaults << QDir::cleanPath(downloads);
  // A failed resolution only drops this candidate; the plain downloads folder can still match.
  if (const core::Result<QString> branded = savePickerDefaultFolder(brand); branded.isSuccess()) {
    defaults << QDir::cleanPath(*branded.dataOrNull());
  }
  return defaults.contains(path);
}

std::optional<QString> desktopFolder() {
  if (!saveLocationHasHome()) return std::nullopt;
  // Follows xdg-user-dirs; Qt answers HOME/Desktop when no such folder is configured.
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (desktop.isEmpty()) return qEnvironmentVariable("HOME") + QStringLiteral("/Desktop");
  return desktop;
}

}  // namespace app::home
