/*
 * Works out the folder a download goes to and makes sure it exists. One step names a subfolder
 * after site and media kind; another checks the chosen base folder, adds the brand folder and the
 * subfolder if wanted, and creates the result. Refusals, whether from the checks or from the disk,
 * come back as the same kind of permission failure. The service holds no state.
 */
#include "features/downloads/public/domain/services/download_path_suggestion_service.h"

#include "core/config/brand_config.h"
#include "core/errors/app_exception.h"
#include "core/files/file_system_exception.h"
#include "core/files/file_utils.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>

namespace app::downloads {
namespace {

// Folder names are never translated: a language change must not move the downloads.
QString pathSiteName(core::VideoPlatform platform) {
  switch (platform) {
    case core::VideoPlatform::youtube: return QStringLiteral("YouTube");
    case core::VideoPlatform::tiktok: return QStringLiteral("TikTok");
    case core::VideoPlatform::instagram: return QStringLiteral("Instagram");
    case core::VideoPlatform::facebook: return QStringLiteral("Facebook");
    case core::VideoPlatform::twitter: return QStringLiteral("X");
    case core::VideoPlatform::reddit: return QStringLiteral("Reddit");
    case core::VideoPlatform::pinterest: return QStringLiteral("Pinterest");
    case core::VideoPlatform::vimeo: return QStringLiteral("Vimeo");
    case core::VideoPlatform::dailymotion: return QStringLiteral("Dailymotion");
    case core::VideoPlatform::soundcloud: return QStringLiteral("SoundCloud");
    case core::VideoPlatform::bilibili: return QStringLiteral("Bilibili");
    case core::VideoPlatform::linkedin: return QStringLiteral("LinkedIn");
    case core::VideoPlatform::douyin: return QStringLiteral("Douyin");
    case core::VideoPlatform::threads: return QStringLiteral("Threads");
    case core::VideoPlatform::unknown: break;
  }
  // An empty name tells suggestSubdirectory() to leave the site out.
  return QString();
}

// The path is given twice, inside the message and as a value of its own.
core::Result<QString> pathRefused(const QString& reason, const QString& path) {
  return core::Result<QString>::failure(
      core::AppException::permission(QStringLiteral("Cannot create download folder: ") + reason +
                                         QStringLiteral(" at ") + path,
                                     path));
}

}  // namespace

// The folder follows the brand's display name: a changed name leads to a new folder, and nothing
// here moves what the former one holds.
QString DownloadPathSuggestionService::brandFolder(const core::BrandConfig& brand) {
  return brand.displayName() + QStringLiteral(" App Downloader");
}

QString DownloadPathSuggestionService::brandFolder() { return brandFolder(core::BrandConfig::current()); }

// Joins site and kind: YouTube with video gives "YouTube Videos", an unknown site just "Videos".
// Subtitles return early because they share one folder across sites.
QString DownloadPathSuggestionService::suggestSubdirectory(core::VideoPlatform platform,
                                                           settings::MediaType mediaType) const {
  QString kind;
  switch (mediaType) {
    case settings::MediaType::video: kind = QStringLiteral("Videos"); break;
    case settings::MediaType::audio: kind = QStringLiteral("Music"); break;
    case settings::MediaType::image: kind = QStringLiteral("Images"); break;
    case settings::MediaType::subtitle: return QStringLiteral("Subtitles");
  }
  const QString site = pathSiteName(platform);
  return site.isEmpty() ? kind : site + QLatin1Char(' ') + kind;
}

// The strings are taken by value so that the coroutine owns them while it waits. The brand is a
// bare pointer, read before the first co_await; null means the current brand.
QCoro::Task<core::Result<QString>> DownloadPathSuggestionService::resolveAndCreate(QString base, QString subfolder,
                                                                                   bool usePlatformSubfolders,
                                                                                   const core::BrandConfig* brand) const {
  QString root = base.trimmed();
  if (root == QLatin1String("~")) {
    root = QDir::homePath();
  } else if (root.startsWith(QLatin1String("~/"))) {
    // mid(1) drops the tilde and keeps the slash, so "~/Clips" becomes the home path followed by
    // "/Clips". A form such as "~name" is not expanded and is refused below as not absolute.
    root = QDir::homePath() + root.mid(1);
  }
  if (root.isEmpty() || !QDir::isAbsolutePath(root)) co_return pathRefused(QStringLiteral("not an absolute path"), base);
  // This must come before cleanPath(), which would resolve the dots and hide them: "/data/../etc"
  // would turn into "/etc". Only whole segments count, so a folder named "a..b" passes.
  for (const QString& segment : root.split(QLatin1Char('/'))) {
    if (segment == QLatin1String("..") || segment == QLatin1String(".")) {
      co_return pathRefused(QStringLiteral("\".\" and \"..\" are not allowed"), base);
    }
  }
  QString path = QDir::cleanPath(root);
  // With the switch off, files go straight into the base folder and the subfolder argument is
  // ignored.
  if (usePlatformSubfolders) {
    path += QLatin1Char('/') + brandFolder(brand ? *brand : core::BrandConfig::current()) + QLatin1Char('/') +
            core::FileUtils::sanitizeFilename(subfolder);
  }
  const core::Result<QString> created = co_await core::FileUtils::ensureDirectoryExists(path);
  if (created.isSuccess()) co_return core::Result<QString>::success(path);
  const core::ExceptionPtr error = created.exceptionOrNull();
  // A file system error supplies its own message, other errors their general text. The path
  // reported here is the full one that was to be created, while the refusals above quote the base
  // as it was passed in.
  const auto* fileSystem = dynamic_cast<const core::FileSystemException*>(error.get());
  co_return pathRefused(fileSystem ? fileSystem->message() : error->toString(), path);
}

}  // namespace app::downloads
