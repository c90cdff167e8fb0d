#include "features/home/handoffs/website_download_handoff.h"

#include "core/links/uri.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/downloads/records/download_error_code.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <deque>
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
  intake::StartDownloadOptions options;
  const settings::ActivePresetState active = deps.activePreset ? deps.activePreset() : settings::ActivePresetState{};
  options.presetOverride = websiteDownloadPresetOverride(active, request.quality);
  if (deps.startDownload) co_await deps.startDownload(std::move(options));
  co_return true;
}


struct WebsiteDownloadRequestQueue::State {
  Handle handle;
  std::deque<core::WebsiteDownloadDeepLinkRequest> waiting;
  // The link being handled, while one is.
  std::optional<QString> current;
  bool closed = false;
};

namespace {

// A request is the same as another when it names the same link; one without a usable link by
// what it was written as.
QString websiteRequestKey(const core::WebsiteDownloadDeepLinkRequest& request) {
  return request.url ? *request.url : request.fingerprint;
}

}  // namespace

WebsiteDownloadRequestQueue::WebsiteDownloadRequestQueue(Handle handle) : state_(std::make_shared<State>()) {
  state_->handle = std::move(handle);
}

WebsiteDownloadRequestQueue::~WebsiteDownloadRequestQueue() {
  state_->closed = true;
  state_->waiting.clear();
}

bool WebsiteDownloadRequestQueue::busy() const { return state_->current.has_value(); }

qsizetype WebsiteDownloadRequestQueue::waitingCount() const { return qsizetype(state_->waiting.size()); }

void WebsiteDownloadRequestQueue::submit(core::WebsiteDownloadDeepLinkRequest request) {
  const QString key = websiteRequestKey(request);
  const bool repeated = state_->current == key ||
                        std::any_of(state_->waiting.begin(), state_->waiting.end(),
                                    [&](const auto& waiting) { return websiteRequestKey(waiting) == key; });
  if (repeated) {
    core::appLogger.info(QStringLiteral("[Home] Website download request already waiting; not asked again"));
    return;
  }
  if (busy() && waitingCount() >= kMaxWaiting) {
    core::appLogger.warning(QStringLiteral("[Home] Website download request dropped: %1 already wait").arg(kMaxWaiting));
    return;
  }
  state_->waiting.push_back(std::move(request));
  if (!busy()) core::runDetached(drain(state_), QStringLiteral("[Home]"));
}

QCoro::Task<void> WebsiteDownloadRequestQueue::drain(std::shared_ptr<State> state) {
  while (!state->closed && !state->waiting.empty()) {
    core::WebsiteDownloadDeepLinkRequest next = std::move(state->waiting.front());
    state->waiting.pop_front();
    state->current = websiteRequestKey(next);
    const Handle handle = state->handle;
    core::ExceptionPtr failure;
    try {
      co_await handle(std::move(next));
    } catch (...) {
      failure = core::exceptionFromCurrent();
    }
    if (failure) core::appLogger.warning(QStringLiteral("[Home] Website download request failed: ") + failure->toString());
  }
  state->current.reset();
}

}  // namespace app::home
