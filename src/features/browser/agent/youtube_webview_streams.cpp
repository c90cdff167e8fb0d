#include "features/browser/agent/youtube_webview_streams.h"

#include "core/links/safe_uri.h"
#include "core/links/uri.h"
#include "features/engines/public/ytdlp/ytdlp_process_policy.h"

#include <QtCore/QRegularExpression>

#include <algorithm>

namespace app::browser {
namespace {

std::optional<core::QueryParameters> readableQuery(const QUrl& url) {
  const std::optional<core::Uri> uri = core::Uri::parse(url.toString(QUrl::FullyEncoded));
  if (!uri) return std::nullopt;
  const core::SafeUriQuery query(*uri);
  if (!query.hasReadableQuery()) return std::nullopt;
  return query.safeQueryParameters();
}

std::optional<QString> queryOf(const QUrl& url, const char* key) {
  const std::optional<core::QueryParameters> parameters = readableQuery(url);
  if (!parameters) return std::nullopt;
  return core::queryValue(*parameters, QString::fromLatin1(key));
}

template <typename T>
std::optional<T> integerQuery(const QUrl& url, const char* key) {
  const std::optional<QString> text = queryOf(url, key);
  if (!text) return std::nullopt;
  bool ok = false;
  const qlonglong value = text->toLongLong(&ok);
  if (!ok) return std::nullopt;
  return T(value);
}

bool isAudioCodec(const QString& codec) {
  const QString lower = codec.toLower();
  return lower.startsWith(QLatin1String("mp4a")) || lower.startsWith(QLatin1String("opus")) ||
         lower.startsWith(QLatin1String("vorbis")) || lower.startsWith(QLatin1String("aac"));
}

bool sameMediaIdentity(const YouTubeWebViewStream& a, const YouTubeWebViewStream& b) {
  const std::optional<QString> first = queryOf(a.url, "id");
  const std::optional<QString> second = queryOf(b.url, "id");
  return !first || !second || *first == *second;
}

}  // namespace

std::optional<YouTubeWebViewStream> YouTubeWebViewStream::fromResponse(const ObservedMediaResponse& response, const QDateTime& now) {
  if (response.statusCode != 200 && response.statusCode != 206) return std::nullopt;
  const QString itag = queryOf(response.url, "itag").value_or(QString()).trimmed();
  if (itag.isEmpty()) return std::nullopt;
  QString typeText = queryOf(response.url, "mime").value_or(QString()).trimmed();
  if (typeText.isEmpty()) typeText = response.mimeType.value_or(QString()).trimmed();
  const QString mime = typeText.section(u';', 0, 0).trimmed().toLower();
  YouTubeWebViewStream stream;
  if (mime.startsWith(QLatin1String("audio/"))) {
    stream.kind = YouTubeWebViewStreamKind::audio;
  } else if (mime.startsWith(QLatin1String("video/"))) {
    stream.kind = YouTubeWebViewStreamKind::video;
  } else {
    return std::nullopt;
  }
  stream.url = response.url;
  stream.itag = itag;
  stream.mimeType = mime;
  static const QRegularExpression codecs(QStringLiteral("codecs\\s*=\\s*[\"']?([^\"';]*)"), QRegularExpression::CaseInsensitiveOption);
  QStringList list;
  const QRegularExpressionMatch match = codecs.match(typeText);
  if (match.hasMatch()) {
    for (const QString& piece : match.captured(1).split(u',')) {
      if (!piece.trimmed().isEmpty()) list << piece.trimmed();
    }
  }
  if (stream.kind == YouTubeWebViewStreamKind::video) {
    for (const QString& codec : list) {
      if (!isAudioCodec(codec) && !stream.videoCodec) stream.videoCodec = codec;
      if (isAudioCodec(codec) && !stream.audioCodec) stream.audioCodec = codec;
    }
  } else if (!list.isEmpty()) {
    stream.audioCodec = list.first();
  }
  if (const std::optional<qint64> expire = integerQuery<qint64>(response.url, "expire")) {
    stream.expiresAt = QDateTime::fromMSecsSinceEpoch(*expire * 1000);
  }
  stream.height = integerQuery<int>(response.url, "height");
  stream.fps = integerQuery<int>(response.url, "fps");
  stream.bitrate = integerQuery<qint64>(response.url, "bitrate");
  for (auto it = response.requestHeaders.cbegin(); it != response.requestHeaders.cend(); ++it) {
    const QString name = it.key().toLower();
    if (name == u"accept" || name == u"accept-language" || name == u"origin" || name == u"referer" || name == u"user-agent") {
      stream.replayHeaders.insert(name, it.value());
    }
  }
  stream.capturedAt = now;
  return stream;
}

bool YouTubeWebViewStream::isUsableAt(const QDateTime& now) const { return !expiresAt || *expiresAt > now.addSecs(120); }

QUrl YouTubeWebViewStream::replayUrl() const {
  const std::optional<core::QueryParameters> parameters = readableQuery(url);
  if (!parameters) return url;
  core::QueryParameters kept;
  for (const auto& [key, value] : *parameters) {
    const QString lower = key.toLower();
    if (lower == u"range" || lower == u"rn" || lower == u"rbuf" || lower == u"ump" || lower == u"srfvp" || lower == u"alr") continue;
    kept.append({key, value});
  }
  QUrl replay = url;
  replay.setQuery(core::buildQuery(kept), QUrl::StrictMode);
  return replay;
}

std::optional<QString> YouTubeWebViewStream::gvsPoToken() const {
  return engines::normalizeYouTubeGvsPoToken(queryOf(url, "pot"));
}

std::optional<YouTubeBrowserReceipt> YouTubeBrowserReceipt::select(const QList<YouTubeWebViewStream>& streams, const QDateTime& now) {
  QList<YouTubeWebViewStream> videos;
  QList<YouTubeWebViewStream> audios;
  for (const YouTubeWebViewStream& stream : streams) {
    if (!stream.isUsableAt(now)) continue;
    (stream.kind == YouTubeWebViewStreamKind::video ? videos : audios) << stream;
  }
  if (videos.isEmpty()) return std::nullopt;
  std::stable_sort(videos.begin(), videos.end(), [](const YouTubeWebViewStream& a, const YouTubeWebViewStream& b) {
    return std::tuple(a.height.value_or(0), a.fps.value_or(0), a.bitrate.value_or(0)) >
           std::tuple(b.height.value_or(0), b.fps.value_or(0), b.bitrate.value_or(0));
  });
  for (const YouTubeWebViewStream& video : videos) {
    if (video.audioCodec) {
      return YouTubeBrowserReceipt{video, std::nullopt,
                                   video.mimeType.contains(QLatin1String("webm")) ? QStringLiteral("webm") : QStringLiteral("mp4")};
    }
  }
  const YouTubeWebViewStream& best = videos.first();
  QList<YouTubeWebViewStream> paired;
  for (const YouTubeWebViewStream& audio : audios) {
    if (sameMediaIdentity(best, audio)) paired << audio;
  }
  if (paired.isEmpty()) return std::nullopt;
  std::stable_sort(paired.begin(), paired.end(), [](const YouTubeWebViewStream& a, const YouTubeWebViewStream& b) {
    return a.bitrate.value_or(0) > b.bitrate.value_or(0);
  });
  const YouTubeWebViewStream& audio = paired.first();
  QString container = QStringLiteral("mkv");
  if (best.mimeType.contains(QLatin1String("webm")) && audio.mimeType.contains(QLatin1String("webm"))) {
    container = QStringLiteral("webm");
  } else if (best.mimeType.contains(QLatin1String("mp4")) && audio.mimeType.contains(QLatin1String("mp4"))) {
    container = QStringLiteral("mp4");
  }
  return YouTubeBrowserReceipt{best, audio, container};
}

std::optional<QString> YouTubeBrowserReceipt::gvsPoToken() const {
  QList<const YouTubeWebViewStream*> ordered{&video};
  if (audio) ordered << &*audio;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const YouTubeWebViewStream* a, const YouTubeWebViewStream* b) { return a->capturedAt > b->capturedAt; });
  for (const YouTubeWebViewStream* stream : ordered) {
    if (std::optional<QString> token = stream->gvsPoToken()) return token;
  }
  return std::nullopt;
}

}  // namespace app::browser
