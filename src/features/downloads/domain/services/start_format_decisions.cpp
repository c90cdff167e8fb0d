/*
 * Translates the colon-separated quality key of a download into the selector, sort order and
 * output format for the engine, and answers related questions about formats, live streams and
 * galleries. The format decisions keep no state and signal "nothing usable" with an empty
 * decision, an empty optional or false. The cookie registry is the stateful part: it remembers for
 * a limited time which browser was recorded for a link, and resolveBrowserCookieSource consults it
 * when the request names no cookies of its own.
 */
#include "features/downloads/public/domain/services/start_format_decisions.h"

#include "core/links/uri.h"
#include "features/downloads/domain/services/container_planner.h"
#include "features/downloads/public/domain/services/format_selector_service.h"
#include "features/downloads/records/download_engine.h"
#include "features/downloads/records/video_info.h"

#include <QCoro/QCoroTask>

#include <QtCore/QRegularExpression>

namespace app::downloads {
namespace {

const QLatin1String kDecisionSplitChapters("split_chapters");

// The comparison is case-sensitive and the prefixes are lower case, so the text has to be lowered
// beforehand.
bool decisionStartsWithAny(const QString& text, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes) {
    if (text.startsWith(QLatin1String(prefix))) return true;
  }
  return false;
}

}  // namespace

// Reads the key by position: the second part is the kind, and what follows depends on it. The
// first part is not checked. Each branch fills in just the fields it needs, and a key that fits no
// branch returns a default-constructed decision, which callers have to recognise as unusable.
YtdlpFormatDecision StartFormatDecisions::parseYtdlpFormat(const QString& qualityKey,
                                                           settings::AudioCodecPreference audioCodec,
                                                           const std::optional<QString>& audioLanguage,
                                                           settings::ContainerFormatPreference container,
                                                           settings::FpsPreference fps, bool isYouTube,
                                                           std::optional<int> targetHeight,
                                                           settings::VideoCodecPreference videoCodec) {
  const QStringList parts = qualityKey.split(QLatin1Char(':'));
  if (parts.size() < 2) return {};
  const QString kind = parts[1].toLower();
  // The marker may stand in any part of the key and must match in case, unlike the kind, which is
  // lowered first.
  const bool splitChapters = parts.contains(kDecisionSplitChapters);
  const QString extension = settings::name(container);
  // Both codecs are fitted to the container once, up front, so that the selector and the sort
  // order are built from the same pair.
  const auto video = FormatSelectorService::normalizeVideoCodecForContainer(videoCodec, container);
  const auto audio = FormatSelectorService::normalizeAudioCodecForContainer(audioCodec, container);

  if (kind == QLatin1String("best")) {
    YtdlpFormatDecision decision;
    decision.formatSelector =
        FormatSelectorService::buildBestFormatSelector(audio, container, targetHeight, video, audioLanguage);
    decision.videoFormat = extension;
    decision.sortOrder = FormatSelectorService::buildSortOptions(audio, container, fps, targetHeight, video);
    decision.splitChapters = splitChapters;
    decision.mergeFormatPriority = FormatSelectorService::resolveMergeFormatPriority(container);
    return decision;
  }
  if (kind == QLatin1String("audio")) {
    YtdlpFormatDecision decision;
    // "ytdlp:audio:wav" yields "wav"; a key that ends after "audio" falls back to "mp3".
    decision.audioFormat = parts.size() >= 3 ? parts[2].toLower() : QStringLiteral("mp3");
    // Alternatives separated by "/" are tried from left to right, so a requested language is
    // preferred without being required. The last two use "!=?", which also admits formats whose
    // audio codec is unknown.
    const QString language = audioLanguage ? audioLanguage->trimmed() : QString();
    decision.formatSelector =
        (language.isEmpty() ? QString() : QStringLiteral("bestaudio[acodec!=none][language=") + language +
                                              QStringLiteral("]/")) +
        QStringLiteral("bestaudio[acodec!=none]/best[acodec!=none]/bestaudio[acodec!=?none]/best[acodec!=?none]");
    if (decision.audioFormat == QLatin1String("opus")) decision.sortOrder = QStringLiteral("acodec:opus");
    return decision;
  }
  // The selector is exactly the third part and the format the fourth: "ytdlp:rawaudio:140:m4a"
  // selects 140 as m4a. Another format or an empty selector ends in an empty decision.
  if (kind == QLatin1String("rawaudio") && parts.size() >= 4) {
    const QString format = parts[3].toLower();
    if ((format == QLatin1String("mp3") || format == QLatin1String("m4a")) && !parts[2].isEmpty()) {
      YtdlpFormatDecision decision;
      decision.formatSelector = parts[2];
      decision.audioFormat = format;
      return decision;
    }
    return {};
  }
  if (kind == QLatin1String("raw") && parts.size() >= 3) {
    // The selector is the rest of the key: a selector may itself hold ":" ("(?:avc1|...)").
    QStringList rest = parts.mid(2);
    while (!rest.isEmpty() && rest.last() == kDecisionSplitChapters) rest.removeLast();
    const QString selector = rest.join(QLatin1Char(':'));
    if (selector.trimmed().isEmpty()) return {};
    YtdlpFormatDecision decision;
    decision.formatSelector = selector;
    decision.videoFormat = extension;
    return decision;
  }
  // Anchored at the start but not at the end, so "1080p60" is read as 1080. The height found here,
  // not targetHeight, drives the selector and the sort order.
  static const QRegularExpression heightKind(QStringLiteral("^(\\d+)p"));
  if (const QRegularExpressionMatch match = heightKind.match(kind); match.hasMatch()) {
    bool ok = false;
    const int height = match.captured(1).toInt(&ok);
    // toInt reports failure for digits beyond the int range, and "0p" parses to 0; neither is a
    // usable height.
    if (!ok || height <= 0) return {};
    YtdlpFormatDecision decision;
    decision.formatSelector =
        FormatSelectorService::buildResolutionFormatSelector(audio, container, height, isYouTube, video, audioLanguage);
    decision.videoFormat = extension;
    decision.sortOrder = FormatSelectorService::buildSortOptions(audio, container, fps, height, video);
    decision.splitChapters = splitChapters;
    decision.mergeFormatPriority = FormatSelectorService::resolveMergeFormatPriority(container);
    return decision;
  }
  return {};
}

// Accepts the five listed names after trimming and lowering, so " MP3 " becomes "mp3". An unlisted
// name is treated the same as no format.
std::optional<QString> StartFormatDecisions::normalizeAudioOutputFormat(const std::optional<QString>& format) {
  if (!format) return std::nullopt;
  const QString text = format->trimmed().toLower();
  static const QStringList known = {QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("opus"),
                                    QStringLiteral("wav"), QStringLiteral("flac")};
  if (!known.contains(text)) return std::nullopt;
  return text;
}

// Maps a codec to the file type that holds it. Prefixes are used because codec strings carry
// profile details: "mp4a.40.2" becomes "m4a". The result can be "ogg", which
// normalizeAudioOutputFormat does not accept, so the two lists are not interchangeable.
std::optional<QString> StartFormatDecisions::inferRawAudioFormat(const Quality& quality) {
  if (!quality.isAudioOnly || !quality.acodec) return std::nullopt;
  const QString codec = quality.acodec->toLower();
  if (codec.isEmpty() || codec == QLatin1String("none")) return std::nullopt;
  if (codec.startsWith(QLatin1String("opus"))) return QStringLiteral("opus");
  if (decisionStartsWithAny(codec, {"mp4a", "aac", "alac"})) return QStringLiteral("m4a");
  if (codec.startsWith(QLatin1String("mp3"))) return QStringLiteral("mp3");
  if (codec.startsWith(QLatin1String("flac"))) return QStringLiteral("flac");
  if (codec.contains(QLatin1String("vorbis"))) return QStringLiteral("ogg");
  if (decisionStartsWithAny(codec, {"wav", "pcm"})) return QStringLiteral("wav");
  return std::nullopt;
}

QString StartFormatDecisions::outputQualityLabel(std::optional<qint64> audioBitrateKbps,
                                                 const std::optional<QString>& audioOutputFormat,
                                                 const Quality& quality) {
  const auto format = normalizeAudioOutputFormat(audioOutputFormat);
  // All conditions must hold for a label such as "MP3 · 320kbps"; otherwise the quality keeps its
  // own text.
  if (quality.mediaType == MediaType::audio && audioBitrateKbps && *audioBitrateKbps > 0 && format) {
    return format->toUpper() + QStringLiteral(" · ") + QString::number(*audioBitrateKbps) + QStringLiteral("kbps");
  }
  return quality.qualityText;
}

std::optional<QString> StartFormatDecisions::appendLiveSingleFileFallback(bool isAudio, bool isLive,
                                                                          std::optional<int> heightBound,
                                                                          const std::optional<QString>& selector) {
  if (!isLive || isAudio) return selector;
  // The filter takes protocols that begin with "m3u8". Placed last, the fallback applies when
  // nothing before it matches.
  const QString fallback =
      ResolutionFilterUtils::joinSingleFileVariants(heightBound, QStringLiteral("best[protocol^=m3u8]"));
  // Joining onto an empty selector would leave a leading "/" with no alternative before it.
  if (!selector || selector->isEmpty()) return fallback;
  return *selector + QLatin1Char('/') + fallback;
}

bool StartFormatDecisions::hasCompatiblePlaybackSource(const QList<Quality>& qualities,
                                                       std::optional<int> targetHeight) {
  if (!targetHeight) return false;
  // The audio tracks are collected in a pass of their own because one may come later in the list
  // than the video it completes. A video then counts if it has compatible sound itself or if any
  // compatible audio-only track exists.
  bool compatibleAudioOnly = false;
  for (const Quality& quality : qualities) {
    if (quality.isAudioOnly && kContainerPlanner.isPlaybackCompatibleAudioCodec(quality.acodec)) {
      compatibleAudioOnly = true;
    }
  }
  for (const Quality& quality : qualities) {
    if (quality.mediaType != MediaType::video) continue;
    if (!kContainerPlanner.isPlaybackCompatibleVideoCodec(quality.vcodec)) continue;
    if (QualityResolutionParser::heightForQuality(quality) != targetHeight) continue;
    if (kContainerPlanner.isPlaybackCompatibleAudioCodec(quality.acodec) || compatibleAudioOnly) return true;
  }
  return false;
}

// The callback and the key are taken by value, so they live in the coroutine frame and stay valid
// while the task is suspended. The cheap checks come first, and the availability query runs when
// none of them settles the answer. An empty callback counts as not available.
QCoro::Task<bool> StartFormatDecisions::galleryQualityRunnable(std::function<QCoro::Task<bool>()> galleryDlAvailable,
                                                               bool machineIsArm64, QString qualityKey) {
  if (machineIsArm64) co_return true;
  if (qualityKey.startsWith(QLatin1String("gallerydl:browser:")) ||
      qualityKey.startsWith(QLatin1String("gallerydl:tiktok:"))) {
    co_return true;
  }
  if (!galleryDlAvailable) co_return false;
  const bool available = co_await galleryDlAvailable();
  co_return available;
}

std::optional<QString> StartFormatDecisions::resolveGalleryAudioFormat(const std::optional<QString>& audioOutputFormat,
                                                                       const Quality& quality) {
  // Images and subtitles get no audio format even when one was asked for.
  if (quality.mediaType == MediaType::image || quality.mediaType == MediaType::subtitle) return std::nullopt;
  const auto normalized = normalizeAudioOutputFormat(audioOutputFormat);
  // This key means audio for certain, so a missing or unknown format becomes "mp3" here; elsewhere
  // it stays empty.
  if (quality.encryptedUrl == QLatin1String("gallerydl:tiktok:audio")) return normalized.value_or(QStringLiteral("mp3"));
  return normalized;
}

bool StartFormatDecisions::isAdaptiveManifestUrl(const QString& url) {
  const std::optional<core::Uri> parsed = core::Uri::parse(url.trimmed());
  // Testing the path alone lets "/live/index.m3u8?x=1" match although the link ends in a query.
  // Text that cannot be parsed gives an empty path and therefore false.
  const QString path = parsed ? parsed->path().toLower() : QString();
  return path.endsWith(QLatin1String(".m3u8")) || path.endsWith(QLatin1String(".mpd")) ||
         path.endsWith(QLatin1String(".f4m"));
}

std::optional<Quality> GalleryDefaultQualitySelector::allImagesQuality(const VideoInfo& info) {
  if (downloadEngineOf(info.downloadMethod) != DownloadEngine::galleryDl || info.availableQualities.isEmpty()) {
    return std::nullopt;
  }
  // A separate pass, so that one entry of another media type rules out the whole list even if the
  // "all" entry comes before it.
  for (const Quality& quality : info.availableQualities) {
    if (quality.mediaType != MediaType::image) return std::nullopt;
  }
  for (const Quality& quality : info.availableQualities) {
    if (quality.encryptedUrl.startsWith(QLatin1String("gallerydl:all:"))) return quality;
  }
  return std::nullopt;
}

ExtractionBrowserCookieSourceRegistry::ExtractionBrowserCookieSourceRegistry(std::chrono::seconds expiry, Clock clock)
    : expiry_(expiry), clock_(std::move(clock)) {}

// Both recording and expiry take the time from here, so an injected clock governs the two alike;
// without one the system time is used.
QDateTime ExtractionBrowserCookieSourceRegistry::now() const {
  return clock_ ? clock_() : QDateTime::currentDateTime();
}

// Dropping the fragment lets a link with "#t=30" share its entry with the plain link. Text without
// a scheme or host is its own key, just trimmed.
QString ExtractionBrowserCookieSourceRegistry::keyOf(const QString& url) {
  const QString trimmed = url.trimmed();
  const std::optional<core::Uri> parsed = core::Uri::parse(trimmed);
  if (!parsed || !parsed->hasScheme() || parsed->host().isEmpty()) return trimmed;
  const QString text = parsed->toString();
  const qsizetype hash = text.indexOf(QLatin1Char('#'));
  return hash < 0 ? text : text.left(hash);
}

// A missing or blank browser deletes the entry, so a later lookup does not return an outdated one.
// Recording a link again replaces the browser and restarts the expiry.
void ExtractionBrowserCookieSourceRegistry::remember(const QString& url, const std::optional<QString>& browser) {
  const QString key = keyOf(url);
  if (key.isEmpty()) return;
  const QString name = browser ? browser->trimmed() : QString();
  if (name.isEmpty()) {
    entries_.remove(key);
    return;
  }
  entries_.insert(key, Entry{name, now()});
}

// Expired entries are removed when they are looked up, which is why this is not const; those not
// asked for again stay. An age equal to the expiry is still valid: with 600 seconds, 600,000 ms
// passes and 600,001 does not.
std::optional<QString> ExtractionBrowserCookieSourceRegistry::lookup(const QString& url) {
  const QString key = keyOf(url);
  const auto found = entries_.constFind(key);
  if (found == entries_.constEnd()) return std::nullopt;
  // Milliseconds: whole seconds would keep an entry up to a second past its expiry.
  if (found->recordedAt.msecsTo(now()) > std::chrono::milliseconds(expiry_).count()) {
    // The iterator must not be used after this removal, so the function returns at once.
    entries_.remove(key);
    return std::nullopt;
  }
  return found->browser;
}

BrowserCookieSource resolveBrowserCookieSource(const std::optional<QString>& cookiesFile,
                                               const std::optional<QString>& cookiesFromBrowser,
                                               const std::optional<QString>& cookiesNetscapeContent,
                                               const QString& url, ExtractionBrowserCookieSourceRegistry* registry,
                                               const QStringList& fallbackChain) {
  // Any explicit cookie source switches the registry off. With a file or cookie text alone, the
  // browser in the result stays empty.
  if (cookiesFile || cookiesFromBrowser || cookiesNetscapeContent) return {cookiesFromBrowser, fallbackChain};
  if (!registry) return {std::nullopt, fallbackChain};
  const std::optional<QString> remembered = registry->lookup(url);
  if (!remembered) return {std::nullopt, fallbackChain};
  // The remembered browser moves out of the chain so that it is not listed twice: with b
  // remembered, the chain a, b, c leaves a, c in their order. Names are compared exactly.
  QStringList rest;
  for (const QString& browser : fallbackChain) {
    if (browser != *remembered) rest << browser;
  }
  return {remembered, rest};
}

}  // namespace app::downloads
