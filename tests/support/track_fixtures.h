#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <string>

namespace app::testing {

// Media with language tracks, made by ffmpeg on first use (once per test process):
// - tracks/master.m3u8: an HLS master with two video variants (144p, 240p), two audio renditions
//   (en, de) and one WebVTT subtitle rendition (en);
// - tracks/page.html: a page whose <video> (tracks/clip.mp4) has two <track> elements, en.vtt
//   (subtitles) and de.vtt (captions).
// Serve `folder` over loopback; the paths below are relative to it.
struct TrackFixtures {
  QString folder;
  QString hlsMasterPath = QStringLiteral("/tracks/master.m3u8");
  QString pagePath = QStringLiteral("/tracks/page.html");
  QList<int> hlsHeights = {240, 144};  // highest first
  QStringList hlsAudioLanguages = {QStringLiteral("en"), QStringLiteral("de")};
  QStringList hlsSubtitleLanguages = {QStringLiteral("en")};
  QStringList pageSubtitleLanguages = {QStringLiteral("en"), QStringLiteral("de")};
  // Why the fixtures could not be made; empty when they were.
  std::string error;

  bool ok() const { return error.empty(); }

  static const TrackFixtures& shared();
};

// `yt-dlp -J <url>` with Debian's yt-dlp, without configuration, cache or proxy. On failure the
// answer is empty and `error` says why.
QByteArray ytDlpDescribe(const QString& url, std::string* error);

}  // namespace app::testing
