/*
 * Decides which outputs of a TikTok post to download and hands them to the caller's ports to
 * start. The options come from the saved profile and, in manual mode, are replaced by the dialog's
 * choice. They are then matched against what the post offers and turned into one configuration.
 * Each wait is followed by a check that the asking screen still wants an answer.
 */
#include "features/tiktok/domain/tiktok_post_download_decision.h"

#include "core/logging/app_logger.h"
#include "features/downloads/public/domain/download_config.h"
#include "features/downloads/records/video_info.h"
#include "features/executions/public/domain/tiktok_download_options.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>

namespace app::tiktok {

using l10n::AppLocalizations;

downloads::DownloadConfig tiktokPostDownloadConfig(const QList<downloads::Quality>& outputs,
                                                   const executions::TikTokDownloadOptions& options) {
  downloads::DownloadConfig config;
  config.selectedQualities = outputs;
  config.qualityIntent = settings::DownloadQualityIntent::recommended;
  config.savePathOverride = options.saveLocation;
  return config;
}

QCoro::Task<bool> decideTikTokPostDownload(downloads::VideoInfo info, TikTokPostDownloadPorts ports) {
  // A port without canContinue counts as always alive. The lambda may refer to ports across
  // suspensions because the parameter lives in the coroutine frame.
  const auto alive = [&ports] { return !ports.canContinue || ports.canContinue(); };
  const auto warn = [&ports](QString (*text)()) {
    // The text function is wrapped rather than called, so the wording is looked up when the
    // receiver asks for it.
    if (ports.warn) ports.warn([text] { return text(); });
  };
  if (!ports.profile || !ports.startOutputs) co_return false;
  const bool manual = ports.manualMode && ports.manualMode();
  executions::TikTokDownloadOptions options = ports.profile();
  if (manual) {
    if (!ports.choosePostOutputs) co_return false;
    const std::optional<executions::TikTokDownloadOptions> chosen = co_await ports.choosePostOutputs(info.url, options);
    // A dismissed dialog and a vanished screen both end here without a warning.
    if (!chosen || !alive()) co_return false;
    options = *chosen;
  }
  const QList<downloads::Quality> outputs = executions::selectTikTokProfileQualities(info, options);
  if (outputs.isEmpty()) {
    core::appLogger.info(QStringLiteral("[TikTok] The post offers none of the chosen outputs"));
    warn(manual ? &AppLocalizations::tiktokOutputsUnavailableChooseAgain : &AppLocalizations::tiktokOutputsUnavailable);
    co_return false;
  }
  // Built before options is moved into startOutputs below, since it reads the save location from
  // it.
  downloads::DownloadConfig config = tiktokPostDownloadConfig(outputs, options);
  const bool started = co_await ports.startOutputs(std::move(info), std::move(config), std::move(options));
  if (!alive()) co_return false;
  co_return started;
}

}  // namespace app::tiktok
