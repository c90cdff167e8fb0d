#pragma once

// The analyses the yt-dlp engine keeps for the download that follows them: YouTube ones by video
// id (with the reason a recent one was dropped), other links' by the analysed link. Each kept
// file is owner-only in the workspace root; a link's analysis serves one download at most.

#include "core/utils/task_forward.h"
#include "features/engines/youtube/kept_youtube_read.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <optional>

namespace app::engines {

struct YtDlpAnalysisRequest;
class YtDlpWorkspace;

class YtDlpKeptReads final {
 public:
  struct Options {
    bool keepYouTubeReads = true;
    bool keepLinkReads = true;
    // The time kept link analyses are dated and aged by; none: the system clock.
    std::function<QDateTime()> clock;
    // HEAD status of a thumbnail URL; none: kept analyses get no thumbnail check.
    ThumbnailStatusProbe thumbnailProbe;
    QUrl thumbnailOrigin;
  };

  // `workspace` gives the root the files are kept in; it outlives this.
  YtDlpKeptReads(Options options, const YtDlpWorkspace& workspace);
  Q_DISABLE_COPY_MOVE(YtDlpKeptReads)

  // Keeps a successful YouTube analysis when it is worth keeping, or remembers why it was dropped.
  void keepYouTubeRead(const YtDlpAnalysisRequest& request, const QString& infoJson);
  // The kept analysis a first attempt may start from: its info JSON text, or none ("used",
  // "missing", "none", ... are logged).
  QCoro::Task<std::optional<QString>> takeKeptYouTubeRead(QString url, QString extractorClient,
                                                          std::optional<QString> proxyUrl);
  std::optional<KeptYouTubeRead> keptYouTubeReadFor(const QString& videoId) const;

  // The same for other links, given up when it is too old, made through another proxy or no
  // longer readable (each refusal logged once, without the document).
  void keepLinkRead(const YtDlpAnalysisRequest& request, const QString& infoJson);
  QCoro::Task<std::optional<QString>> takeKeptLinkRead(QString url, std::optional<QString> proxyUrl, qint64 downloadId,
                                                       bool contentBlind);

 private:
  void forgetLinkRead(const QString& url);

  Options options_;
  const YtDlpWorkspace& workspace_;
  QHash<QString, KeptYouTubeRead> keptReads_;
  QHash<QString, QPair<QString, QDateTime>> droppedReads_;
  QHash<QString, KeptYouTubeRead> keptLinkReads_;
};

}  // namespace app::engines
