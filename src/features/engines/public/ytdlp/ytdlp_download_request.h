#pragma once

// Everything one yt-dlp download run is started with. The first block is what every caller must
// give; the rest are the named options with the defaults callers rely on when they leave them
// out. Plain data: the command builder turns it into an argument list, the data source runs it.

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>
#include <memory>
#include <optional>

#include "features/downloads/records/chapter_range.h"
#include "features/downloads/records/format_bundle.h"
#include "features/engines/public/youtube/youtube_attempt_policy.h"
#include "features/settings/public/domain/media_extras_options.h"
#include "features/settings/public/presets/format_preset_extended.h"

namespace app::engines::relay {
class AdaptiveOneShotRequest;
}  // namespace app::engines::relay

namespace app::engines {

class YtDlpRunDescriptionGate;

// The format bundle first, as the stored plan holds it; the fields after it are the run's own.
struct YtDlpDownloadRequest : downloads::FormatBundle {
  // Required.
  QString url;
  qint64 downloadId = 0;
  QString saveFolder;
  // Relative to the run's workspace ("%(title)s.%(ext)s"); the builder roots it there.
  QString outputTemplate;
  // The save folder is a vault inbox: nothing about the content may reach logs or file names
  // outside the workspace.
  bool contentBlind = false;
  std::optional<QString> cookiesFile;
  std::optional<QString> cookiesFromBrowser;
  // Subtitles, thumbnail, metadata, chapters, SponsorBlock, archive and filters, as the plan holds them.
  settings::MediaExtrasOptions extras;
  bool autoSubsOnly = false;
  bool requireSubtitles = false;
  // The yt-dlp process tree must run contained (its own process group, stopped together).
  bool requireProcessTreeContainment = true;

  // Optional.
  std::optional<QString> existingTempDir;
  bool newHttpRecoveryCycle = false;
  bool requireAudioStream = false;
  std::optional<downloads::Duration> sectionStartTime;
  std::optional<downloads::Duration> sectionEndTime;
  std::optional<QList<downloads::ChapterRange>> selectedChapterRanges;
  bool skipDownload = false;
  // Cookie text in Netscape form; written to a private file in the workspace, never passed as text.
  std::optional<QString> cookiesNetscapeContent;
  bool requireWebViewSnapshot = false;
  bool allowCookieSnapshot = true;
  // A yt-dlp info JSON resolved earlier; the run loads it instead of analysing the link again.
  std::optional<QString> resolvedMediaInfoJson;
  // A run of the link alone, with no analysis ahead: it prints its media's description before the
  // transfer and delivers only once the gate has accepted one.
  std::shared_ptr<YtDlpRunDescriptionGate> describeGate;
  // The formats yt-dlp selected for the request from that document, in its order (video first).
  // Set by the data source when they are more than one: each is transferred on its own under its
  // own name and the output step joins them, so yt-dlp never merges.
  QStringList separateFormatIds;
  bool splitChapters = false;
  bool liveFromStart = false;
  bool tiktokRemoveWatermark = true;
  // Never placed on the command line (see core::ytdlpProxyRoute).
  std::optional<QString> proxyUrl;
  bool geoBypass = false;
  std::optional<QString> geoBypassCountry;
  std::optional<QString> archiveFile;
  qint64 socketTimeout = 30;          // seconds
  qint64 maxRetries = 5;
  qint64 httpChunkSizeMb = 10;
  qint64 numSegments = 1;
  std::optional<qint64> speedLimitBytes;  // bytes per second
  // One-shot request for an adaptive manifest (a browser POST that cannot be repeated).
  bool adaptiveOneShotRequest = false;
  // Its URL, manifest kind and body, which the run's relay takes over and sends exactly once.
  std::shared_ptr<engines::relay::AdaptiveOneShotRequest> oneShotRequest;
  // Request headers that belong to one origin ("https://host[:port]") or one URL. A run that
  // carries them (or a one-shot request) goes through a loopback relay that adds them to that
  // origin's requests only, together with the run's cookies; yt-dlp sees local URLs only.
  QMap<QString, QList<QPair<QString, QString>>> requestHeaderScopes;
  // A stream the browser captured or the relay serves: a fragment that cannot be had fails the
  // run, so an incomplete stream never completes as a short file. One-shot requests always do.
  bool abortOnUnavailableFragments = false;
  // Request headers that every request of the run carries (Referer, User-Agent, ...). Cookie and
  // authorization headers are refused by the builder: they would be readable on the command line.
  QList<QPair<QString, QString>> httpHeaders;

  // YouTube attempts. Without an attempt the engine plans the first one from its policy; the
  // chain id ties the process attempts of one download together (identity sidecars, receipt).
  std::optional<QString> youtubeGvsPoToken;
  std::optional<QString> youtubeRefreshFormat;
  std::optional<YouTubeAttempt> youtubeAttempt;
  std::optional<QString> youtubeRecoveryChainId;
  qint64 youtubeProcessAttemptIndex = 0;
  bool youtubeHlsFallback = false;
  // Set by the engine for one process attempt: where yt-dlp appends the identity of the streams it
  // transfers, and whether the attempt may start from a kept analysis (a first attempt only).
  std::optional<QString> youtubeIdentitySidecar;
  bool youtubeMayUseKeptRead = false;

  bool operator==(const YtDlpDownloadRequest&) const = default;
};

}  // namespace app::engines
