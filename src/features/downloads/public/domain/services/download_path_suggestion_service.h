#pragma once

// Where downloads go: the brand's download folder, a subfolder per site and kind of media, and the
// creation of the chosen folder. Stateless.

#include "core/errors/result.h"
#include "core/platform/video_platform.h"
#include "core/utils/task_forward.h"
#include "features/settings/public/domain/preference_enums.h"

#include <QtCore/QString>

namespace app::core {
class BrandConfig;
}

namespace app::downloads {

class DownloadPathSuggestionService final {
 public:
  // "<brand name> App Downloader" ("Tarnu App Downloader", "DORVK App Downloader", ...).
  static QString brandFolder(const core::BrandConfig& brand);
  static QString brandFolder();
  // "TikTok Videos", "YouTube Music", ...; "Videos", "Music", "Images" for other sites, and
  // "Subtitles" for every site.
  QString suggestSubdirectory(core::VideoPlatform platform, settings::MediaType mediaType) const;
  // base/<brand folder>/<subfolder> when `usePlatformSubfolders`, else the base; created with its
  // parents. A leading "~" is the user's home. A base with "." or ".." steps is refused, and the
  // subfolder is made a safe single name. Failures are PermissionExceptions
  // "Cannot create download folder: <reason> at <path>".
  QCoro::Task<core::Result<QString>> resolveAndCreate(QString base, QString subfolder, bool usePlatformSubfolders,
                                                      const core::BrandConfig* brand = nullptr) const;
};

}  // namespace app::downloads
