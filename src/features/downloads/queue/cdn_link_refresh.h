#pragma once

// One automatic recovery for a download that has just failed: either its expired direct media
// link (a CDN link the site signed for a limited time) is replaced by a fresh one, found by
// resolving or analysing the source page again, and the download is retried at once; or a download
// captured in the built-in browser is restarted from its browser recipe. The triage decides which
// of the two, or the ordinary scheduled retry, follows a failure; the notifier keeps the per-id
// budget and runs what the triage chose.
//
// A fresh link is written only over the row it was made for (still failed, same source page and
// link when re-read) and only when it is an http(s) link with a host: local files, receipts of
// other engines and bare paths never reach the native engine.

#include "core/utils/task_forward.h"
#include "features/downloads/records/download_error_code.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
template <typename T>
class Result;
}  // namespace app::core

namespace app::downloads {

class DownloadRowRepository;
struct DownloadEntity;
struct ExtractVideoInfoOptions;
struct Quality;
struct VideoInfo;

// ---- triage ----

// The code of a failed row: the one its stored error message carries, else the classifier's
// reading of that message (of an empty text when there is none).
DownloadErrorCode downloadFailureCode(const DownloadEntity& row);

// A refresh fits a failure of a download that went to a direct link found on a page: "native"
// on accessDenied; "ytdlp" on accessDenied, videoNotFound or extractorOutdated when the source is
// no recognised platform, differs from the link and the row is not a browser-session download.
bool shouldRefreshDirectCdnAfterFailure(const DownloadEntity& row, DownloadErrorCode code, bool recoverySpent);
// A browser download whose failure says the page or its media changed under it.
bool shouldFallbackBrowserRecipeAfterFailure(const std::optional<QString>& browserIntentId, DownloadErrorCode code);
// A YouTube download handed over by the browser: it runs with the browser's session only.
bool isStrictBrowserYouTubeDownload(const std::optional<QString>& browserIntentId, const QString& platform);
// "https://<tiktok.com or a subdomain>/@<user>/video|photo/<5 to 32 digits>[/]", any letter case.
bool isCanonicalTikTokPostUrl(const QString& url);

enum class FailureRecovery { none, cdnRefresh, browserRecipeFallback, scheduledRetry };

struct DownloadFailureTriageInput {
  // The download already had its one automatic recovery in this failure chain.
  bool recoverySpent = false;
  bool autoRetryEnabled = true;
  // The notifier is disposed: nothing runs and no retry is scheduled.
  bool disposed = false;
};

struct DownloadFailureTriage {
  DownloadErrorCode code = DownloadErrorCode::unknown;
  bool cdnRefresh = false;
  bool recipeFallback = false;
  bool scheduledRetry = false;
  // The first of the three that holds; none when the notifier is disposed.
  FailureRecovery run = FailureRecovery::none;

  // Something may still revive the download: notices and telemetry do not treat it as final.
  bool recovers() const { return cdnRefresh || recipeFallback || scheduledRetry; }
  bool operator==(const DownloadFailureTriage&) const = default;
};

DownloadFailureTriage triageDownloadFailure(const DownloadEntity& row, const DownloadFailureTriageInput& input);

// ---- picking the fresh link ----

// The quality of a fresh analysis that stands for the row's quality label: the same label (trimmed,
// any case), else the tallest video quality not above the label's height; none without a match.
std::optional<Quality> matchCdnRefreshQuality(const DownloadEntity& row, const QList<Quality>& qualities);

// One media item of a resolved TikTok post.
struct TikTokResolvedItem {
  qint64 index = 0;  // 1-based position in the post
  QString url;
  QString extension;
  QString label;

  bool operator==(const TikTokResolvedItem&) const = default;
};

// The TikTok post resolver; optional (without it a refresh analyses the page again).
class TikTokPostResolver {
public:
  virtual ~TikTokPostResolver() = default;
  // The media items of a post; a failure when the resolver cannot answer.
  virtual QCoro::Task<core::Result<QList<TikTokResolvedItem>>> resolve(QString postUrl) = 0;
};

// Whether an item's label fits the wanted label (both compared in lower case).
bool tikTokItemMatchesLabel(const QString& wantedLabel, const QString& itemLabel);
// Among the media items (audio or video extensions), the first whose label fits the wanted label,
// else the only one; none otherwise.
std::optional<TikTokResolvedItem> selectTikTokRefreshItem(const QList<TikTokResolvedItem>& items,
                                                          const QString& wantedLabel);
// A link a refresh may store: "http://" or "https://" and it parses with a non-empty host.
bool isStorableRefreshedLink(const QString& link);

// ---- the refresh ----

class CdnLinkRefresher final {
public:
  struct Dependencies {
    // Required: reads the row again and stores the new link.
    std::shared_ptr<DownloadRowRepository> repository;
    // Required: the analysis use case, called with the arguments of the refresh.
    std::function<QCoro::Task<core::Result<VideoInfo>>(QString url, std::optional<QString> cookiesFile,
                                                       ExtractVideoInfoOptions options)>
        analyse;
    std::shared_ptr<TikTokPostResolver> tiktokResolver;
    // A cookie lease for the link, kept for the download; none without cookies. An error counts as none.
    std::function<QCoro::Task<std::optional<QString>>(QString url, qint64 downloadId)> cookiesFileForUrl;
    std::function<std::optional<QString>()> cookiesFromBrowser;
    std::function<std::optional<QString>()> cookiesFromBrowserFallback;
    std::function<QStringList()> cookiesFromBrowserFallbackChain;
    // The owner was disposed: every step after an await ends the refresh with false.
    std::function<bool()> disposed;
    // Required: the immediate automatic retry of the row once its new link is stored.
    std::function<QCoro::Task<bool>(qint64 id)> retry;
  };

  explicit CdnLinkRefresher(Dependencies dependencies);
  ~CdnLinkRefresher();
  CdnLinkRefresher(const CdnLinkRefresher&) = delete;
  CdnLinkRefresher& operator=(const CdnLinkRefresher&) = delete;

  // Finds a fresh link for the failed row, stores it and retries; true when the row was updated
  // and its retry accepted. The refresh may outlive this object.
  QCoro::Task<bool> refreshAndRetry(DownloadEntity row);

private:
  std::shared_ptr<const Dependencies> deps_;
};

}  // namespace app::downloads
