#include "features/home/handoffs/website_download_handoff.h"

#include "core/links/uri.h"
#include "core/logging/app_logger.h"
#include "features/downloads/records/download_error_code.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>

#include <utility>

namespace app::home {

using core::WebsiteDownloadQualityMode;
using l10n::AppLocalizations;

std::optional<settings::ActivePresetState> websiteDownloadPresetOverride(const settings::ActivePresetState& active,
                                                                        const core::WebsiteDownloadQuality& quality) {
  switch (quality.mode) {
    case WebsiteDownloadQualityMode::appDefault:
      return std::nullopt;
    case WebsiteDownloadQualityMode::unsupported: {
      settings::ActivePresetState manual = active;
      manual.useManualMode = true;
      return manual;
    }
    case WebsiteDownloadQualityMode::bestAvailable:
    case WebsiteDownloadQualityMode::resolution:
      break;
  }
  settings::FormatPresetExtended preset = active.currentConfig;
  const bool byHeight = quality.mode == WebsiteDownloadQualityMode::resolution && quality.height;
  preset.id = QStringLiteral("website_download_quality");
  preset.name = byHeight ? QString::number(*quality.height) + QLatin1Char('p') : QStringLiteral("best");
  preset.isBuiltIn = false;
  preset.maxResolution = byHeight ? *quality.height : 0;
  preset.platformScope.reset();
  if (preset.audioOnly) {
    preset.audioOnly = false;
    preset.videoCodec = QStringLiteral("auto");
    preset.audioCodec = QStringLiteral("auto");
    preset.containerFormat = QStringLiteral("mp4");
    preset.fpsPreference = QStringLiteral("auto");
    preset.playbackTarget.reset();
  }
  settings::ActivePresetState state;
  state.activePresetId = preset.id;
  state.initialConfig = preset;
  state.currentConfig = preset;
  state.useManualMode = false;
  return state;
}

QString websiteDownloadHost(const QString& link) {
  const std::optional<core::Uri> parsed = core::Uri::parse(link.trimmed());
  QString host = parsed ? parsed->host().toLower() : QString();
  if (host.startsWith(QLatin1String("www."))) host.remove(0, 4);
  return host;
}

QString websiteDownloadQualityLabel(const core::WebsiteDownloadQuality& quality) {
  switch (quality.mode) {
    case WebsiteDownloadQualityMode::appDefault: return AppLocalizations::homeDeepLinkQualityDefault();
    case WebsiteDownloadQualityMode::bestAvailable: return AppLocalizations::homeDeepLinkQualityBest();
    case WebsiteDownloadQualityMode::resolution:
      if (quality.height) return QString::number(*quality.height) + QLatin1Char('p');
      break;
    case WebsiteDownloadQualityMode::unsupported: break;
  }
  return AppLocalizations::homeDeepLinkQualityChoose();
}

QCoro::Task<bool> handleWebsiteDownloadRequest(WebsiteDownloadHandoffDependencies deps,
                                               core::WebsiteDownloadDeepLinkRequest request,
                                               WebsiteDownloadOrigin origin, QPointer<QObject> screen) {
  if (!screen) co_return false;
  if (!request.isValid() || !request.url) {
    core::appLogger.warning(QStringLiteral("[Home] Website download request without a usable link"));
    if (deps.rejectLink) deps.rejectLink(AppLocalizations::homeUrlInvalid());
    co_return false;
  }
  const QString link = *request.url;
  if (deps.setFieldText) deps.setFieldText(link);
  if (origin == WebsiteDownloadOrigin::outsideApp) {
    // Any program can open the scheme: the user says yes before anything reaches the network.
    const bool yes = deps.confirm ? co_await deps.confirm(websiteDownloadHost(link),
                                                          websiteDownloadQualityLabel(request.quality))
                                  : false;
    if (!screen) co_return false;
    if (!yes) {
      core::appLogger.info(QStringLiteral("[Home] Website download request declined"));
      co_return false;
    }
    if (deps.setFieldText) deps.setFieldText(link);
  }
  if (request.quality.mode == WebsiteDownloadQualityMode::unsupported && deps.warn) {
    deps.warn(downloads::DownloadErrorCodeX::hint(downloads::DownloadErrorCode::formatUnavailable));
  }
  StartDownloadOptions options;
  const settings::ActivePresetState active = deps.activePreset ? deps.activePreset() : settings::ActivePresetState{};
  options.presetOverride = websiteDownloadPresetOverride(active, request.quality);
  if (deps.startDownload) co_await deps.startDownload(std::move(options));
  co_return true;
}

}  // namespace app::home
