/*
 * Turns one pasted link into a ready download submission without probing it: the input is
 * normalized, classified, and dropped unless it names a single media item, then wrapped as one
 * selected entry over a hand-built one-page browse result. The title is the link itself, since
 * nothing has been fetched yet. One save location is settled and written to both the preset and
 * the TikTok options, so the two agree. The id helpers share the "hero-" prefix, which marks these
 * executions.
 */
#include "features/home/batch/hero_requests.h"

#include "core/links/validators.h"
#include "features/home/batch/batch_draft_session_controller.h"
#include "features/intake/public/domain/url_classifier_service.h"
#include "features/settings/public/presets/active_preset_controller.h"

#include <QtCore/QUuid>

namespace app::home {

executions::TikTokDownloadOptions heroDefaultTikTokOptions() {
  executions::TikTokDownloadOptions options;
  options.hdVideo = true;
  options.sdVideo = false;
  options.watermarkedVideo = false;
  options.mp3Audio = false;
  options.photos = true;
  options.createLibraryFolder = true;
  options.saveLocation.reset();
  return options;
}

namespace {

// Blank text counts as unset, but other text comes back untrimmed: "  " gives nothing, " /a "
// keeps its spaces.
std::optional<QString> nonBlank(const std::optional<QString>& text) {
  if (!text || text->trimmed().isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<SourceBrowseDownloadSubmission> heroAutoStartSubmission(
    const QString& downloadPath, const QString& input, const settings::ActivePresetState& activePreset,
    const std::optional<executions::TikTokDownloadOptions>& tiktokOptions, const intake::UrlClassifierService* classifier) {
  if (activePreset.useManualMode) return std::nullopt;
  const QString normalized = core::Validators::normalizeDownloadableInput(input.trimmed());
  const intake::UrlClassifierService& classify = classifier ? *classifier : intake::UrlClassifierService::instance();
  const browse::SourceInputHint hint = classify.classifySource(normalized);
  if (hint.inputKind != browse::SourceInputKind::singleMedia) return std::nullopt;
  QString link = hint.input.isEmpty() ? normalized : hint.input;
  const std::optional<QString> videoId = YouTubeBatchPreview::videoIdForUrl(link);
  // The link is rebuilt from the id alone, so other parameters of the pasted URL, such as a
  // playlist or start time, are dropped.
  if (videoId) link = QStringLiteral("https://www.youtube.com/watch?v=") + *videoId;

  // The first non-blank location wins: the TikTok one, only for a TikTok link, then the preset's,
  // then downloadPath, which is taken even when blank. A TikTok location of "  " with a preset
  // location of "/v" gives "/v".
  std::optional<QString> saveLocation;
  if (hint.platform == core::VideoPlatform::tiktok && tiktokOptions) saveLocation = nonBlank(tiktokOptions->saveLocation);
  if (!saveLocation) saveLocation = nonBlank(activePreset.currentConfig.saveLocation);
  if (!saveLocation) saveLocation = downloadPath;

  browse::SourceSelectedEntry entry;
  // Without a video id the link itself becomes the key behind "url:", and hasStableMediaIdentity
  // below stays false.
  entry.key = {hint.platform, videoId ? *videoId : QStringLiteral("url:") + link};
  entry.rawUrl = link;
  entry.canonicalUrl = link;
  entry.title = link;
  entry.index = 0;
  if (videoId) entry.thumbnail = QStringLiteral("https://i.ytimg.com/vi/") + *videoId + QStringLiteral("/hqdefault.jpg");
  entry.hasStableMediaIdentity = videoId.has_value();
  entry.scope = browse::SourceInputScope::defaultScope;

  browse::SourceBrowseResult result;
  result.platform = hint.platform;
  result.kind = browse::SourceKind::singleMedia;
  result.stability = browse::SourceStability::invocationSnapshot;
  result.rawInput = link;
  result.canonicalSourceUrl = link;
  result.title = link;
  result.thumbnail = entry.thumbnail;
  result.totalCount = 1;
  result.page.pageNumber = 1;
  result.page.pageSize = 1;
  result.capabilities = browse::SourceCapabilities{browse::SourceCapability::directDownload};

  SourceBrowseDownloadSubmission submission;
  submission.result = std::move(result);
  submission.selection = browse::SourceExplicitSelection(QList<browse::SourceSelectedEntry>{entry});
  submission.preset = activePreset.currentConfig;
  submission.preset.saveLocation = saveLocation;
  submission.scope = browse::SourceInputScope::defaultScope;
  submission.tiktokOptions = tiktokOptions.value_or(heroDefaultTikTokOptions());
  submission.tiktokOptions.saveLocation = saveLocation;
  return submission;
}

QString newHeroExecutionId() { return QStringLiteral("hero-") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Tests the prefix only, case-sensitively; the rest need not be a UUID.
bool isHeroExecutionId(const QString& executionId) { return executionId.startsWith(QStringLiteral("hero-")); }

}  // namespace app::home
