#pragma once

// Many links at once (the batch import dialog, a multi-selection of the clipboard history) as one
// playlist session of the downloads list: analysed two at a time with a pause between chunks,
// planned one by one (asking at most as often as needed), started one by one, with one progress
// toast throughout and a summary at the end. The batch stops at its next session check once its
// session was ended elsewhere or the screen went; on every way out it ends its session, forgets
// its playlist context entries and takes its toast down, so the next batch is never refused.

#include "core/errors/result.h"
#include "core/network/proxy_rotation_service.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"
#include "features/intake/public/batch_download_plan.h"
#include "features/settings/public/domain/platform_quality_preference.h"

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::downloads {
class DownloadsNotifier;
class PlaylistContextHolder;
struct DownloadEntity;
}  // namespace app::downloads

namespace app::home {

struct LinkListBatchToasts {
  std::function<void(const QString& key, const QString& message, double fraction)> progress;
  std::function<void(const QString& key, const QString& message, bool success)> complete;
  std::function<void(const QString& message)> warning;
  std::function<void(const QString& key)> dismiss;
};

// How each link is analysed: the extraction with its cookies, the site's circuit, the proxy route,
// the history it is remembered in, and the pace of the chunks.
struct LinkListBatchAnalysisPorts {
  std::function<QCoro::Task<core::Result<downloads::VideoInfo>>(QString link, std::optional<QString> cookiesFile,
                                                                downloads::ExtractVideoInfoOptions options)>
      analyse;
  std::function<QCoro::Task<std::optional<QString>>(QString link)> cookiesFileForUrl;
  std::function<void(const QString& path)> releaseCookiesFile;
  std::shared_ptr<downloads::ports::ExtractionCircuitBreaker> breaker;
  core::ProxySnapshotResolver proxyResolver;
  std::function<void(QString link, downloads::VideoInfo info)> rememberAnalysis;
  int chunkSize = 2;
  std::chrono::milliseconds chunkPause{500};
};

// The qualities chosen without asking: a platform's saved choice and the nearest one to a
// remembered quality.
struct LinkListBatchQualities {
  // The saved quality choice of a platform; none: no saved choices.
  std::function<std::optional<settings::PlatformQualityPreference>(core::VideoPlatform)> savedPreference;
  // The "quality_fallback_enabled" preference (default on): a remembered quality may fall back to
  // the nearest one.
  std::function<bool()> qualityFallbackEnabled;
  // An in-app notification that an item took a nearby quality (title, body); none: not noted.
  std::function<void(const QString& title, const QString& body)> notifyQualityFallback;
};

// Where the batch's downloads are filed.
struct LinkListBatchFiling {
  // The batch's folder: the settings' download folder, else the system's downloads folder. Absent:
  // a plan without a folder of its own keeps none, and its start finds one (the library's).
  std::function<QString()> basePath;
  // The library brand: how the batch's downloads are filed, asked once before the first start with
  // how many of its links were downloaded before and a name to suggest (blank: the default one);
  // none answered cancels the batch, a null scope files as usual. Absent: nothing is asked.
  std::function<QCoro::Task<std::optional<std::shared_ptr<library::LibraryOrganizationScope>>>(
      int alreadyDownloadedCount, QString suggestedName)>
      organize;
  // After the starts: a collection made for the batch that took no download goes again.
  std::function<QCoro::Task<void>(std::shared_ptr<library::LibraryOrganizationScope>)> settleOrganization;
};

struct LinkListBatchDependencies {
  std::shared_ptr<downloads::DownloadsNotifier> downloads;
  std::shared_ptr<downloads::PlaylistContextHolder> holder;
  std::function<settings::SettingsState()> settings;
  LinkListBatchAnalysisPorts analysis;
  intake::BatchPlanDependencies plans;
  LinkListBatchQualities qualities;
  LinkListBatchFiling filing;
  // A failed item's row in the list; none when it could not be stored.
  std::function<QCoro::Task<std::optional<downloads::DownloadEntity>>(QString link, QString message)> recordFailure;
  LinkListBatchToasts toasts;
};

class LinkListBatch final {
 public:
  // Ends quietly once `screen` is gone.
  static QCoro::Task<void> handleBatchDownload(LinkListBatchDependencies deps, QStringList links,
                                               QPointer<QObject> screen);
};

}  // namespace app::home
