#pragma once

// The audio and video streams a YouTube player fetched inside the built-in browser, as records
// made from observed media responses, and the best usable pair of them for a download. Qt's web
// engine reports requests, not responses, so nothing feeds these here yet; they are complete for
// any web view that does.

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

namespace app::browser {

// One observed media response, with what the stream records read of it (the web view
// controller's own response type carries less).
struct ObservedMediaResponse {
  QUrl url;
  QMap<QString, QString> requestHeaders;
  // Names in lower case.
  QMap<QString, QString> responseHeaders;
  int statusCode = 0;
  std::optional<QString> mimeType;
};

enum class YouTubeWebViewStreamKind { video, audio };

struct YouTubeWebViewStream {
  QUrl url;
  QString itag;
  YouTubeWebViewStreamKind kind = YouTubeWebViewStreamKind::video;
  // Bare, lower case.
  QString mimeType;
  std::optional<QString> videoCodec;
  std::optional<QString> audioCodec;
  std::optional<int> height;
  std::optional<int> fps;
  std::optional<qint64> bitrate;
  std::optional<QDateTime> expiresAt;
  // Lower-case names of the headers that may be replayed.
  QMap<QString, QString> replayHeaders;
  QDateTime capturedAt;

  bool operator==(const YouTubeWebViewStream&) const = default;

  // None for anything but a 200 or 206 audio or video response with an itag. `now` is the
  // capture time (the current time when not given).
  static std::optional<YouTubeWebViewStream> fromResponse(const ObservedMediaResponse& response,
                                                          const QDateTime& now = QDateTime::currentDateTime());
  // Not within two minutes of its expiry.
  bool isUsableAt(const QDateTime& now) const;
  // The URL without the parameters of one playback request.
  QUrl replayUrl() const;
  // The "pot" query value when it is a proof-of-origin token.
  std::optional<QString> gvsPoToken() const;
};

struct YouTubeBrowserReceipt {
  YouTubeWebViewStream video;
  // None when the video carries audio.
  std::optional<YouTubeWebViewStream> audio;
  // "webm", "mp4" or "mkv".
  QString container;

  bool operator==(const YouTubeBrowserReceipt&) const = default;

  static std::optional<YouTubeBrowserReceipt> select(const QList<YouTubeWebViewStream>& streams,
                                                     const QDateTime& now = QDateTime::currentDateTime());
  // Of the newer stream first.
  std::optional<QString> gvsPoToken() const;
};

}  // namespace app::browser
