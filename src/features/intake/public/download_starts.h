#pragma once

// The two ways an analysed link becomes downloads: one chosen quality, or a
// whole configuration (every selected quality in turn). The decision of a single link and the
// batch plans call them; tests put a recording stand-in in their place.

#include "core/utils/task_forward.h"
#include "features/downloads/public/domain/download_run_context.h"
#include "features/executions/public/domain/tiktok_download_options.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
struct ProxyRouteSnapshot;
}

namespace app::settings {
struct SettingsState;
}

namespace app::downloads {
struct DownloadConfig;
struct Quality;
struct VideoInfo;
}
namespace app::download_views {
struct DownloadStartResult;
}

namespace app::library {
class LibraryOrganizationScope;
}

namespace app::intake {

class StartVault;

struct QualityStartOptions {
  // A folder chosen by the caller (a preset's save location, a batch folder); none: the settings'.
  std::optional<QString> basePathOverride;
  // Asked before and between the steps; false ends the start as cancelled.
  std::function<bool()> canContinue;
  // Create the download without starting it.
  bool forceStartPaused = false;
  // No analysis ran: the information is provisional and the download's own run describes the media.
  bool describedByRun = false;
  // Such a download's media turned out to be listed already (see StartDownloadRequest).
  std::function<QCoro::Task<bool>(qint64 downloadId, downloads::VideoInfo described, QString pageLink)> keepDuplicate;
  // The library brand: the batch's filing decision, shared by all of its starts.
  std::shared_ptr<library::LibraryOrganizationScope> organization;
  // The source the download was picked from (the outputs of one TikTok post share one).
  std::optional<downloads::DownloadSourceIdentityScope> sourceIdentity;
  // The run's own playlist context of the link; none: the shared one of the holder.
  std::shared_ptr<downloads::ScopedPlaylistContexts> playlistContexts;
  // A start into the vault: a reservation the caller took for this output already; none: the
  // start opens the vault and reserves its own. Offered back at the end unless a download bound it.
  std::optional<QString> vaultReservationId;
};

struct ConfigStartOptions {
  // Gets the result of every start attempt, also the made-up result of a start that threw.
  std::function<void(const download_views::DownloadStartResult&)> onResult;
  std::optional<QString> basePathOverride;
  // Asked before and after every start; false stops the run.
  std::function<bool()> canContinue;
  // A TikTok post with several outputs: start every created download at once after the run.
  bool forceStartNow = false;
  std::shared_ptr<library::LibraryOrganizationScope> organization;
  // A TikTok post's outputs: with a library folder wanted they are filed into the post's own
  // collection.
  std::optional<executions::TikTokDownloadOptions> tiktokOptions;
  // Into the vault: reservations the caller took already, the n-th for the n-th selected quality;
  // a quality without one reserves its own.
  QStringList vaultReservationIds;
};

class DownloadStarts {
 public:
  virtual ~DownloadStarts() = default;

  virtual QCoro::Task<download_views::DownloadStartResult> startDownloadWithQuality(
      downloads::VideoInfo info, downloads::Quality quality, std::optional<downloads::DownloadConfig> config,
      core::ProxyRouteSnapshot proxyRoute, settings::SettingsState settings, QualityStartOptions options) = 0;

  // True when at least one start of the configuration's qualities started.
  virtual QCoro::Task<bool> startDownloadWithConfig(downloads::VideoInfo info, downloads::DownloadConfig config,
                                                    core::ProxyRouteSnapshot proxyRoute,
                                                    std::optional<settings::SettingsState> settings,
                                                    ConfigStartOptions options) = 0;

  // The vault the starts into it reserve from; none: such starts are refused.
  virtual std::shared_ptr<StartVault> vault() const { return nullptr; }

 protected:
  DownloadStarts() = default;
  DownloadStarts(const DownloadStarts&) = default;
  DownloadStarts& operator=(const DownloadStarts&) = default;
};

}  // namespace app::intake
