/*
 * Translates a browser download recipe into what yt-dlp needs: a quality key, a format selector
 * and, for resolved media, an info JSON document. The recipe kind and the selection mode choose
 * the shape. formatSelector reads the selector back out of the key that qualityKey writes, and the
 * key for resolved media names the format ids that resolvedInfoJson emits, so each pair must
 * change together. The retry methods give YouTube recipes a wider selector and, for resolved ones,
 * a page address to start again from. No state passes between calls.
 */
#include "features/browser/domain/services/browser_recipe_planner.h"

#include "core/database/database_errors.h"
#include "core/links/safe_uri.h"
#include "core/links/uri.h"
#include "core/platform/platform_hosts.h"
#include "features/browser/domain/entities/browser_download_envelope.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>

#include <nlohmann/json.hpp>

namespace app::browser {

namespace {
namespace recipe_plans {

using Kind = BrowserRecipeKind;

const BrowserDownloadRecipe& recipeOf(const BrowserDownloadEnvelope& envelope) { return envelope.recipe; }

QString firstAudio(const BrowserDownloadRecipe& recipe) {
  return recipe.audioFormatIds.isEmpty() ? QString() : recipe.audioFormatIds.front();
}

QString language(const BrowserDownloadRecipe& recipe) { return recipe.audioLanguage.value_or(QString()); }

QString languageSuffix(const BrowserDownloadRecipe& recipe) {
  const QString l = language(recipe);
  return l.isEmpty() ? QString() : QStringLiteral("[language=") + l + QLatin1Char(']');
}

// In a yt-dlp selector a slash separates alternatives tried from left to right. Audio id 140 with
// language "en" gives "140[language=en]/bestaudio[acodec!=none][language=en]", so a missing track
// is replaced only by one in the same language.
QString audioSelector(const BrowserDownloadRecipe& recipe) {
  const QString l = language(recipe);
  if (l.isEmpty()) return firstAudio(recipe);
  return firstAudio(recipe) + QStringLiteral("[language=") + l + QStringLiteral("]/bestaudio[acodec!=none][language=") +
         l + QLatin1Char(']');
}

QString audioRetrySelector(const BrowserDownloadRecipe& recipe) {
  // With a language set, the selector already has its fallback. An unfiltered bestaudio is added
  // only when no language was asked for, since it could otherwise fetch the wrong one.
  if (!language(recipe).isEmpty()) return audioSelector(recipe);
  return audioSelector(recipe) + QStringLiteral("/bestaudio[acodec!=none]");
}

// The video id is repeated in the second alternative because a slash separates whole
// video-plus-audio choices, not just the audio half.
QString videoAudioSelector(const QString& video, const BrowserDownloadRecipe& recipe) {
  const QString l = language(recipe);
  if (l.isEmpty()) return video + QLatin1Char('+') + firstAudio(recipe);
  return video + QLatin1Char('+') + firstAudio(recipe) + QStringLiteral("[language=") + l + QStringLiteral("]/") +
         video + QStringLiteral("+bestaudio[acodec!=none][language=") + l + QLatin1Char(']');
}

// Starts with the exact formats and widens step by step, without exceeding the height of the
// chosen one. Video 137 with audio 140, container mp4 and no language gives "137+140", then 137
// with any audio, then mp4 video up to 1080 with m4a audio, then any pair up to 1080, and last a
// single combined format up to 1080.
QString videoRetrySelector(const BrowserDownloadEnvelope& envelope) {
  const BrowserDownloadRecipe& recipe = recipeOf(envelope);
  const QString video = recipe.videoFormatId.value_or(QString());
  const bool hasAudio = !recipe.audioFormatIds.isEmpty();
  const QString exact = hasAudio ? videoAudioSelector(video, recipe) : video;
  const std::optional<int> height = BrowserRecipePlanner::youtubeHeightForItag(recipe.videoFormatId);
  // An id missing from the height table gives no bound to widen within, so only the exact choice
  // is offered.
  if (!height) return exact;
  const QString h = QString::number(*height);
  const QString s = languageSuffix(recipe);
  QStringList alternatives{exact};
  if (hasAudio) alternatives << video + QStringLiteral("+bestaudio[acodec!=none]") + s;
  const QString& container = envelope.selection.container;
  if (container == QLatin1String("mp4")) {
    alternatives << QStringLiteral("bestvideo[height<=") + h +
                        QStringLiteral("][ext=mp4]+bestaudio[acodec!=none][ext=m4a]") + s;
  } else if (container == QLatin1String("webm")) {
    alternatives << QStringLiteral("bestvideo[height<=") + h +
                        QStringLiteral("][ext=webm]+bestaudio[acodec!=none][ext=webm]") + s;
  }
  alternatives << QStringLiteral("bestvideo[height<=") + h + QStringLiteral("]+bestaudio[acodec!=none]") + s;
  // This last alternative carries no language filter, so it is left out when a language was asked
  // for.
  if (s.isEmpty()) alternatives << QStringLiteral("best[height<=") + h + QLatin1Char(']');
  return alternatives.join(QLatin1Char('/'));
}

std::optional<core::Uri> parsed(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  return core::Uri::parse(*text);
}

bool onYouTubeDomain(const std::optional<core::Uri>& uri) {
  return uri && core::hostMatchesDomain(uri->host().toLower(), core::PlatformHosts::youTube);
}

// The short-link domain does not count here: its links name no page the engine retries from.
bool isYouTubeRecipe(const BrowserDownloadEnvelope& envelope) {
  // Only these two kinds take the YouTube retry paths. Either address is enough, so a media
  // address on another host still counts when its page is on YouTube.
  const BrowserDownloadRecipe& recipe = recipeOf(envelope);
  if (recipe.kind != Kind::ytdlp && recipe.kind != Kind::resolved) return false;
  return onYouTubeDomain(parsed(recipe.pageUrl)) || onYouTubeDomain(parsed(recipe.sourceUrl));
}

// Stricter than the domain test, because a retry address is derived from such a page: it must be
// https and carry no user info.
bool isYouTubePage(const std::optional<core::Uri>& uri) {
  return uri && uri->scheme() == QLatin1String("https") && uri->userInfo().isEmpty() && onYouTubeDomain(uri);
}

// Builds a fresh watch address from the video id alone, dropping other query parameters.
// "/shorts/abcdef12" becomes "/watch?v=abcdef12"; a page that names no video gives nothing.
std::optional<QString> youtubeVideoPageUrl(const std::optional<core::Uri>& uri) {
  if (!isYouTubePage(uri)) return std::nullopt;
  QString id;
  if (uri->path() == QLatin1String("/watch")) {
    id = core::queryValue(core::SafeUriQuery(*uri).safeQueryParameters(), u"v").value_or(QString());
  } else {
    static const QRegularExpression shortOrLive(QStringLiteral("^/(?:shorts|live)/([^/?#]+)"));
    const QRegularExpressionMatch match = shortOrLive.match(uri->path());
    if (match.hasMatch()) id = match.captured(1);
  }
  // Both branches meet here, and an id left empty fails the minimum length of 6. The permitted
  // characters can be appended to the query without escaping.
  static const QRegularExpression videoId(QStringLiteral("^[A-Za-z0-9_-]{6,32}$"));
  if (!videoId.match(id).hasMatch()) return std::nullopt;
  return QStringLiteral("https://") + QString(core::PlatformHosts::youTubeWeb) + QStringLiteral("/watch?v=") + id;
}

// Looking at the path alone keeps a query from hiding the suffix, as in "/live.m3u8?k=1". Text
// that cannot be parsed gives an empty path, leaving the decision to the MIME type.
QString lowerPath(const QString& uriText) {
  const std::optional<core::Uri> uri = core::Uri::parse(uriText);
  return uri ? uri->path().toLower() : QString();
}

// Either sign of an HLS playlist is enough. The value "m3u8_native" selects yt-dlp's own HLS
// downloader; everything else is fetched as a plain https file.
QString protocol(const QString& mimeType, const QString& uriText) {
  if (mimeType.toLower().contains(QLatin1String("mpegurl")) || lowerPath(uriText).endsWith(QLatin1String(".m3u8"))) {
    return QStringLiteral("m3u8_native");
  }
  return QStringLiteral("https");
}

// WebM is tested first because it applies to audio and video alike. Without a recognised type the
// answer is mp4 for video and m4a for audio.
QString extension(const QString& mimeType, const QString& uriText, bool audio) {
  const QString mime = mimeType.toLower();
  if (mime.contains(QLatin1String("webm")) || lowerPath(uriText).endsWith(QLatin1String(".webm"))) {
    return QStringLiteral("webm");
  }
  if (!audio) return QStringLiteral("mp4");
  return mime.contains(QLatin1String("mpeg")) ? QStringLiteral("mp3") : QStringLiteral("m4a");
}

nlohmann::ordered_json formatEntry(const char* id, const QString& url, const QString& mimeType, bool audio,
                                   const QString& vcodec, const QString& acodec) {
  nlohmann::ordered_json format = nlohmann::ordered_json::object();
  format["format_id"] = id;
  format["url"] = url.toStdString();
  format["ext"] = extension(mimeType, url, audio).toStdString();
  format["protocol"] = protocol(mimeType, url).toStdString();
  format["vcodec"] = vcodec.toStdString();
  format["acodec"] = acodec.toStdString();
  return format;
}

}  // namespace recipe_plans
}  // namespace

// Keys take three forms: "ytdlp:raw:selector", "ytdlp:rawaudio:selector:container" and
// "ytdlp:audio:container". Colons separate the fields, so format ids and languages placed in a
// selector must not contain one, or formatSelector would cut it short.
QString BrowserRecipePlanner::qualityKey(const BrowserDownloadEnvelope& envelope) {
  using namespace recipe_plans;
  const BrowserDownloadRecipe& recipe = envelope.recipe;
  const QString& container = envelope.selection.container;
  const bool audioMode = envelope.selection.mode == BrowserSelectionMode::audio;
  const bool youtube = isYouTubeRecipe(envelope);
  switch (recipe.kind) {
    // These kinds name no format ids, so video takes "best", and audio puts only the container in
    // the key, leaving the selector to formatSelector.
    case Kind::direct:
    case Kind::hls:
    case Kind::f4m: return audioMode ? QStringLiteral("ytdlp:audio:") + container : QStringLiteral("ytdlp:raw:best");
    case Kind::resolved: {
      if (audioMode) {
        // The leading id is the one resolvedInfoJson gives its audio entry. For YouTube, the
        // recipe's own format ids follow as further alternatives.
        return QStringLiteral("ytdlp:rawaudio:") + QLatin1String(kAudioFormatId) +
               (youtube ? QLatin1Char('/') + audioRetrySelector(recipe) : QString()) + QLatin1Char(':') + container;
      }
      // The audio id is named under the same condition that makes resolvedInfoJson write a second
      // entry; otherwise the selector would ask for a format the document lacks.
      const QString streams = recipe.audioSourceUrls.isEmpty()
                                  ? QString::fromLatin1(kVideoFormatId)
                                  : QLatin1String(kVideoFormatId) + QLatin1Char('+') + QLatin1String(kAudioFormatId);
      return QStringLiteral("ytdlp:raw:") + streams +
             (youtube ? QLatin1Char('/') + videoRetrySelector(envelope) : QString());
    }
    case Kind::ytdlp:
    case Kind::dash: break;
  }
  if (audioMode) {
    const QString selector = recipe.kind == Kind::ytdlp && youtube ? audioRetrySelector(recipe) : audioSelector(recipe);
    return QStringLiteral("ytdlp:rawaudio:") + selector + QLatin1Char(':') + container;
  }
  const QString video = recipe.videoFormatId.value_or(QString());
  if (recipe.kind == Kind::ytdlp && youtube) return QStringLiteral("ytdlp:raw:") + videoRetrySelector(envelope);
  // DASH with audio returns before the language rules below, so its two ids are joined exactly,
  // with no filter or alternative.
  if (recipe.kind == Kind::dash && !recipe.audioFormatIds.isEmpty()) {
    return QStringLiteral("ytdlp:raw:") + video + QLatin1Char('+') + firstAudio(recipe);
  }
  if (!recipe.audioFormatIds.isEmpty()) return QStringLiteral("ytdlp:raw:") + videoAudioSelector(video, recipe);
  // With a language but no audio id, the language is only a preference: video 22 and "en" give
  // "22+bestaudio[language=en]/22+bestaudio", which accepts another language rather than failing.
  if (recipe.audioLanguage) {
    return QStringLiteral("ytdlp:raw:") + video + QStringLiteral("+bestaudio[language=") + *recipe.audioLanguage +
           QStringLiteral("]/") + video + QStringLiteral("+bestaudio");
  }
  // Neither an audio id nor a language is known, so the video format is requested alone.
  return QStringLiteral("ytdlp:raw:") + video;
}

core::Result<QString> BrowserRecipePlanner::formatSelector(const BrowserDownloadEnvelope& envelope) {
  // "ytdlp:rawaudio:140:m4a" splits into four parts and yields "140"; the trailing container is
  // ignored here.
  const QStringList parts = qualityKey(envelope).split(QLatin1Char(':'));
  const bool readable =
      parts.size() >= 3 && parts[0] == QLatin1String("ytdlp") &&
      (parts[1] == QLatin1String("raw") || parts[1] == QLatin1String("rawaudio") || parts[1] == QLatin1String("audio"));
  // Each key that qualityKey builds passes this test. It turns a later mismatch between writer and
  // reader into a failure result instead of a wrong selector.
  if (!readable) {
    return core::Result<QString>::failure(database::FormatException(QStringLiteral("browser_recipe_not_adaptive")));
  }
  // The third part is a container here, not a selector, so a fixed chain is returned. Its last two
  // alternatives use "!=?", which also accepts formats whose audio codec is unknown.
  if (parts[1] == QLatin1String("audio")) {
    return core::Result<QString>::success(
        QStringLiteral("bestaudio[acodec!=none]/best[acodec!=none]/bestaudio[acodec!=?none]/best[acodec!=?none]"));
  }
  return core::Result<QString>::success(parts[2]);
}

QString BrowserRecipePlanner::retryFormatSelector(const BrowserDownloadEnvelope& envelope) {
  using namespace recipe_plans;
  // YouTube recipes get a selector made of the recipe's own format ids and general fallbacks,
  // without the ids that exist only in the info JSON. Other recipes repeat their first selector,
  // and an unreadable key gives an empty string.
  if (isYouTubeRecipe(envelope)) {
    return envelope.selection.mode == BrowserSelectionMode::audio ? audioRetrySelector(envelope.recipe)
                                                                  : videoRetrySelector(envelope);
  }
  const core::Result<QString> selector = formatSelector(envelope);
  return selector.isSuccess() ? selector.dataOrThrow() : QString();
}

std::optional<QString> BrowserRecipePlanner::retrySourceUrl(const BrowserDownloadEnvelope& envelope) {
  using namespace recipe_plans;
  const BrowserDownloadRecipe& recipe = envelope.recipe;
  if (recipe.kind != Kind::resolved) return std::nullopt;
  const std::optional<core::Uri> page = parsed(recipe.pageUrl);
  // The page itself must be on YouTube before the referer is considered, so a referer alone never
  // starts a retry.
  if (!isYouTubePage(page)) return std::nullopt;
  if (std::optional<QString> watch = youtubeVideoPageUrl(page)) return watch;
  // Reached when the page is on YouTube but names no video, such as a start page. The referer
  // passes the same https, host and id checks.
  return youtubeVideoPageUrl(parsed(recipe.header(QStringLiteral("referer"))));
}

std::optional<QString> BrowserRecipePlanner::resolvedInfoJson(const BrowserDownloadEnvelope& envelope) {
  using namespace recipe_plans;
  const BrowserDownloadRecipe& recipe = envelope.recipe;
  if (recipe.kind != Kind::resolved) return std::nullopt;
  const QString unknown = QStringLiteral("unknown");
  const QString none = QStringLiteral("none");
  // A missing codec is written as "unknown" and not "none", because yt-dlp reads "none" as a track
  // that is absent.
  const QString audioCodec = recipe.audioCodec.value_or(unknown);
  nlohmann::ordered_json formats = nlohmann::ordered_json::array();
  if (envelope.selection.mode == BrowserSelectionMode::audio) {
    formats.push_back(formatEntry(kAudioFormatId, recipe.sourceUrl, recipe.mimeType, true, none, audioCodec));
  } else {
    const bool separateAudio = !recipe.audioSourceUrls.isEmpty();
    // With separate audio, the video entry declares no audio codec, marking it as video-only so
    // that it is merged with the second entry. Otherwise the single stream carries the audio codec
    // itself.
    formats.push_back(formatEntry(kVideoFormatId, recipe.sourceUrl, recipe.mimeType, false,
                                  recipe.videoCodec.value_or(unknown), separateAudio ? none : audioCodec));
    if (separateAudio) {
      // Only the first audio address is described, matching the single audio id in the key.
      formats.push_back(formatEntry(kAudioFormatId, recipe.audioSourceUrls.front(),
                                    recipe.audioMimeType.value_or(QString()), true, none, audioCodec));
    }
  }
  nlohmann::ordered_json info = nlohmann::ordered_json::object();
  info["_type"] = "video";
  info["id"] = envelope.analysisId.toStdString();
  info["title"] = recipe.title.value_or(QStringLiteral("Browser media")).toStdString();
  info["extractor"] = "TarnuBrowser";
  info["extractor_key"] = "TarnuBrowser";
  info["formats"] = std::move(formats);
  return QString::fromStdString(info.dump());
}

std::optional<int> BrowserRecipePlanner::youtubeHeightForItag(const std::optional<QString>& formatId) {
  if (!formatId) return std::nullopt;
  // Built once, on the first call, by turning rows of one height with many ids into a lookup from
  // id to height; "137" gives 1080. An id listed in two rows would keep the height of the later
  // one.
  static const QHash<QString, int> heights = [] {
    const std::pair<int, const char*> table[] = {
        {144, "160 278 394 598 330 694"}, {240, "133 242 395 331 695"},          {360, "134 243 396 332 696"},
        {480, "135 212 244 397 333 697"}, {720, "136 247 298 302 398 334 698"},  {1080, "137 248 299 303 399 335 699"},
        {1440, "271 308 400 336 700"},    {2160, "138 272 313 315 401 337 701"}, {4320, "402 571"},
    };
    QHash<QString, int> byId;
    for (const auto& [height, ids] : table) {
      for (const QString& id : QString::fromLatin1(ids).split(QLatin1Char(' '))) byId.insert(id, height);
    }
    return byId;
  }();
  const auto found = heights.constFind(*formatId);
  // Absence is a normal answer, and videoRetrySelector then stays with the exact format.
  if (found == heights.constEnd()) return std::nullopt;
  return *found;
}

}  // namespace app::browser
