#pragma once

// Reusing a recent YouTube analysis for the download that follows it. yt-dlp's info JSON of a
// successful analysis is kept for a short time so that the download does not analyse the link a
// second time; these are the rules that say which analyses are worth keeping, when a kept one may
// still be used (its stream locators expire and are bound to the network path they were made for),
// and how thumbnail entries that point to missing images are taken out of the kept file.

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace app::engines {

// The background thumbnail check of one kept file. Any number of waiters may wait for it, each with
// a bound of its own; it ends once.
class KeptThumbnailCheck final : public QObject {
  Q_OBJECT

 public:
  KeptThumbnailCheck() = default;
  Q_DISABLE_COPY_MOVE(KeptThumbnailCheck)

  bool isFinished() const { return finished_; }
  // Marks the check as ended and wakes the waiters; later calls do nothing.
  void finish();

  // True once `check` has ended, false when `limit` passed first. No check (null) has ended.
  static QCoro::Task<bool> waitFor(std::shared_ptr<KeptThumbnailCheck> check, std::chrono::milliseconds limit);

 Q_SIGNALS:
  void finished();

 private:
  bool finished_ = false;
};

// One kept analysis; the engine holds at most one per video id, in memory only.
struct KeptYouTubeRead {
  QString infoJsonPath;
  QDateTime keptAt;
  QString extractorClient;
  std::optional<QString> proxyUrl;
  // Ends when the background thumbnail check of the file has ended; null when no check runs.
  std::shared_ptr<KeptThumbnailCheck> thumbnailCheck;

  bool operator==(const KeptYouTubeRead&) const = default;
};

// HTTP status of a HEAD request for a URL, or nothing when no answer came. The engine supplies it.
using ThumbnailStatusProbe = std::function<QCoro::Task<std::optional<int>>(QUrl)>;

class YouTubeReadReuse final {
 public:
  YouTubeReadReuse() = delete;

  // Reuse outcomes.
  static constexpr char kNone[] = "none";
  static constexpr char kExpired[] = "expired";
  static constexpr char kMismatch[] = "mismatch";

  // Oldest kept analysis that may still be used.
  static constexpr std::chrono::seconds kMaxAge{1800};
  // Most thumbnails probed per file.
  static constexpr int kMaxThumbnailCandidates = 8;
  // Largest kept info JSON the thumbnail check reads.
  static constexpr qint64 kMaxInfoJsonBytes = 64LL * 1024 * 1024;
  // The video platform's secure thumbnail host, the default of the check's origin.
  static constexpr char kThumbnailOrigin[] = "https://i.ytimg.com";

  // Nothing when `kept` may be used for a download now; otherwise "none", "expired" or "mismatch".
  static std::optional<QString> unusableReason(const std::optional<KeptYouTubeRead>& kept,
                                               const QString& extractorClient, const QDateTime& now,
                                               const std::optional<QString>& proxyUrl);

  // Live streams, premieres and analyses without formats are not worth keeping.
  static bool worthKeeping(int formatCount, bool isLive, const std::optional<QString>& liveStatus);

  // Whether any stream URL in the text carries an "ip=" parameter with an IPv6 address.
  static bool signedForIpv6(const QString& infoJsonText);

  // The thumbnail URLs of a decoded info JSON whose images are to be probed: from the last entry
  // backwards up to the first with known width and height, at most 8, last first.
  static QStringList thumbnailCandidates(const nlohmann::ordered_json& info);

  // Removes the thumbnail entries whose URL is in `missingUrls`; true when `info` changed. Never
  // removes every entry.
  static bool removeThumbnails(nlohmann::ordered_json& info, const QSet<QString>& missingUrls);

  // Nothing for an absent or blank text, the text unchanged otherwise.
  static std::optional<QString> _blankToNull(const std::optional<QString>& text);

  // Probes the candidates of the kept file at `infoJsonPath` that live on `thumbnailOrigin`
  // (scheme, host and port), one after another, and removes the entries whose image answered 404.
  // A changed file is written again through "<path>.tmp" and a rename, owner-only. True when the
  // file was rewritten; every failure leaves the file as it was and answers false.
  static QCoro::Task<bool> removeMissingThumbnails(QString infoJsonPath, QUrl thumbnailOrigin,
                                                   ThumbnailStatusProbe probe);

  // Starts removeMissingThumbnails in the background; the answer ends when it has finished.
  static std::shared_ptr<KeptThumbnailCheck> startThumbnailCheck(QString infoJsonPath, QUrl thumbnailOrigin,
                                                                 ThumbnailStatusProbe probe);

  // A probe that sends HEAD requests through `manager` (redirects not followed, each request
  // bounded by `timeout`). The manager must outlive every probe call.
  static ThumbnailStatusProbe headProbe(QNetworkAccessManager* manager, std::chrono::milliseconds timeout);
};

}  // namespace app::engines
