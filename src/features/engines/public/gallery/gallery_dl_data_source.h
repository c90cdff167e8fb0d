#pragma once

// The gallery engine: delivers the items of a gallery, post or browser collection into the
// download folder and reports the run as events (see gallery_dl_events.h). A run takes one of
// three routes:
//
// - a browser collection: items the analysis resolved and remembered are fetched one by one;
// - a single resolved item: one remembered item is fetched directly, else the next route;
// - the gallery-dl route: gallery-dl (the tool registry's, app-installed or the system's) runs
//   contained into a hidden staging folder inside the download folder, and its finished files are
//   then published into the folder itself, never over an existing file.
//
// Direct fetches use a plain HTTP client, or the native transfer engine behind an https or socks5
// proxy. A run that asks for an audio format extracts it with ffmpeg afterwards; an extraction
// that cannot finish is remembered so that the next run of the download only repeats it.
//
// Cancellation goes by the run's process key (URL, output name, range): every direct transfer of
// the key, then the gallery-dl process (SIGTERM, 5 s, SIGKILL to its whole process group).
//
// Everything runs on the main event loop.

#include "core/errors/result.h"
#include "core/process/contained_process_runner.h"
#include "core/utils/task_forward.h"
#include "features/engines/public/gallery/gallery_dl_analysis.h"
#include "features/engines/public/gallery/gallery_dl_events.h"
#include "features/engines/public/gallery/gallery_dl_port.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class BinaryManager;
class ProcessWorkAdmissionGate;
}  // namespace app::core

namespace app::engines {

class DownloadNativeDataSource;

namespace gallery {

// The memory of resolved analyses: 900 s per (URL, proxy), under the analysed and the given URL.
class ResolvedInfoMemory {
 public:
  // Local time of the remembered analyses; none: the current time.
  explicit ResolvedInfoMemory(std::function<QDateTime()> clock);

  void remember(const QString& url, const GalleryDlInfo& info, const std::optional<QString>& proxyUrl);
  void forget(const QString& url, const std::optional<QString>& proxyUrl);
  std::optional<GalleryDlItem> item(const QString& url, int index, const std::optional<QString>& proxyUrl);
  std::optional<GalleryDlItem> tikTokItem(const QString& url, const TikTokItemSelector& selector,
                                          const std::optional<QString>& proxyUrl);
  // A fresh resolution's items when it holds 1 to 96; none otherwise.
  std::optional<QList<GalleryDlItem>> items(const QString& url, const std::optional<QString>& proxyUrl);

 private:
  struct Entry {
    GalleryDlInfo info;
    QDateTime resolvedAt;
  };
  // The entry while it is fresh; a stale one is forgotten under every URL it was kept for.
  std::shared_ptr<Entry> freshEntry(const QString& url, const std::optional<QString>& proxyUrl);

  std::function<QDateTime()> clock_;
  QHash<QString, std::shared_ptr<Entry>> entries_;
};

// The audio extractions a run could not finish, by recovery key (the newest 64), so that the next
// run of the download only repeats them.
class AudioRecoveries {
 public:
  struct Files {
    QStringList sourcePaths;
    QStringList convertedPaths;
  };

  // Keeps the usable files; nothing remaining forgets the key.
  void remember(const QString& key, QStringList converted, QStringList remaining);
  // The usable files of the key, which is forgotten; none without a usable source file.
  std::optional<Files> take(const QString& key);
  void forget(const QString& key);
  int count() const { return static_cast<int>(order_.size()); }

 private:
  QHash<QString, std::shared_ptr<Files>> entries_;
  QStringList order_;
};

}  // namespace gallery

class GalleryDlDataSource final : public QObject, public ports::GalleryDlDataSource {
  Q_OBJECT
 public:
  struct Options {
    // Where gallery-dl and ffmpeg are; none: no gallery-dl and no ffmpeg.
    QPointer<core::BinaryManager> binaryManager;
    core::ContainedProcessSettings processSettings = defaultProcessSettings();
    // Null: the app run's shared gateway.
    QPointer<core::ContainedProcessGateway> gateway;
    // Transfers behind https and socks5 proxies; none: such transfers fail.
    std::shared_ptr<DownloadNativeDataSource> nativeDataSource;
    // Where a requested output's ffmpeg runs take their permits; none: they run unadmitted.
    QPointer<core::ProcessWorkAdmissionGate> admissionGate;
    // Local time of remembered analyses; none: the current time.
    std::function<QDateTime()> clock;
    // Limits of a direct fetch: the connection with the answer's head, and each gap in the body.
    std::chrono::milliseconds headLimit{30000};
    std::chrono::milliseconds bodyIdleLimit{30000};
    // The TikTok catalog's fresh resolution; none: TikTok posts cannot be resolved here.
    std::shared_ptr<ports::TikTokReceiptResolver> tiktokResolver;
    // Limits of an analysis run: a TikTok photo link without cookies, and every other one.
    std::chrono::milliseconds tiktokPhotoAnalysisLimit{20000};
    std::chrono::milliseconds analysisLimit{60000};
  };

  static core::ContainedProcessSettings defaultProcessSettings();

  explicit GalleryDlDataSource(Options options, QObject* parent = nullptr);
  ~GalleryDlDataSource() override;
  Q_DISABLE_COPY_MOVE(GalleryDlDataSource)

  // Looks for gallery-dl again while there is none (a tool installed later is found).
  QCoro::Task<void> initialize();
  QCoro::Task<bool> isAvailable();

  QCoro::Task<core::Result<void>> downloadWithProgress(GalleryDlDownloadRequest request, EventSink onEvent) override;
  QCoro::Task<void> cancelDownloadForPlan(QString outputFilename, std::optional<QString> range, QString url) override;

  // A metadata-only gallery-dl run over the link (following at most two queue redirects); the
  // result is remembered before it is answered. Failures are GalleryDlFailure values, or the
  // format error "invalid_proxy_url".
  QCoro::Task<core::Result<GalleryDlInfo>> extractInfo(QString url, std::optional<QString> cookiesFile = std::nullopt,
                                                       std::optional<QString> cookiesFromBrowser = std::nullopt,
                                                       std::optional<QString> proxyUrl = std::nullopt);
  // A TikTok post (not a photo post) through the receipt resolver, remembered; its failures
  // pass unchanged.
  QCoro::Task<core::Result<GalleryDlInfo>> resolveTikTokInfo(QString url, std::optional<QString> proxyUrl = std::nullopt);
  // One page (posts startIndex to endIndex, 1-based) of an Instagram profile.
  QCoro::Task<core::Result<InstagramProfilePage>> extractInstagramProfilePage(QString url,
                                                                              std::optional<QString> cookiesFile,
                                                                              std::optional<QString> cookiesFromBrowser,
                                                                              int startIndex, int endIndex,
                                                                              std::optional<QString> proxyUrl);

  // Remembers an analysis in resolvedInfos().
  void rememberResolvedInfo(const QString& url, const GalleryDlInfo& info,
                            const std::optional<QString>& proxyUrl = std::nullopt);
  gallery::ResolvedInfoMemory& resolvedInfos() { return resolvedInfos_; }

  // Whether a gallery-dl process of the key is registered (for tests and the pause's logs).
  bool hasActiveProcess(const QString& processKey) const { return runs_.activeProcesses.contains(processKey); }
  int activeDirectTransferCount() const { return static_cast<int>(runs_.directTransfers.size()); }
  int audioRecoveryCount() const { return audioRecoveries_.count(); }

  // The requested output of a fetched file (the remux or conversion a direct item gets before it
  // is published): the verified output file; the transfer key cancels the conversion. Fails with
  // the runner's cancellation or termination failure, else with the text for the user.
  QCoro::Task<core::Result<QString>> prepareRequestedOutput(QString downloaded, media_output::MediaOutputRequest request,
                                                            std::optional<QString> ffmpegPath, QString transferKey);

  // How a finished file reaches the download folder: the target name, else "<base> (<n>)<ext>"
  // for the first free n up to 9999; never over an existing file (a dangling link counts as one).
  // Answers the path used.
  static QCoro::Task<core::Result<QString>> publishWithoutReplacement(QString source, QString target);

 private:
  struct CliRun;
  struct DirectHandle;
  struct DirectItemJob;

  // The gallery-dl found, and what was asked of it.
  struct ToolState {
    std::optional<QString> binaryPath;
    bool initialized = false;
    QHash<QString, bool> profileRangeSupport;
    quint64 attemptCounter = 0;
  };

  // What runs by process key: the gallery-dl processes, the direct transfers (by transfer key,
  // which extends the process key) and the transfers cancelled; the runs in progress and the keys
  // cancelled while they run.
  struct RunRegistry {
    QHash<QString, std::shared_ptr<CliRun>> activeProcesses;
    QHash<QString, std::shared_ptr<DirectHandle>> directTransfers;
    QSet<QString> cancelledTransferKeys;
    QHash<QString, int> liveRunKeys;
    QSet<QString> stoppedRunKeys;

    // A cancel that reached a run's key between its steps (no transfer or process to stop yet).
    bool runStopped(const QString& processKey) const { return stoppedRunKeys.contains(processKey); }
  };

  QCoro::Task<void> runRoutes(GalleryDlDownloadRequest request, EventSink emit);
  QCoro::Task<void> runCollection(const GalleryDlDownloadRequest& request, const QString& processKey,
                                  QList<int> positions, EventSink emit);
  // One item named by its index or, for a TikTok post, by a selector.
  QCoro::Task<void> runSingleItem(const GalleryDlDownloadRequest& request, const QString& processKey,
                                  std::optional<int> index, std::optional<gallery::TikTokItemSelector> selector,
                                  const QString& recovery, EventSink emit);
  QCoro::Task<std::optional<GalleryDlItem>> refreshResolvedItem(QString url, int index, std::optional<QString> cookiesFile,
                                                                std::optional<QString> cookiesFromBrowser,
                                                                std::optional<QString> proxyUrl);
  QCoro::Task<std::optional<GalleryDlItem>> refreshResolvedTikTokItem(QString url, gallery::TikTokItemSelector selector,
                                                                      std::optional<QString> proxyUrl);
  QCoro::Task<core::Result<GalleryDlInfo>> extractInfoImpl(QString url, std::optional<QString> cookiesFile,
                                                           std::optional<QString> cookiesFromBrowser,
                                                           std::optional<QString> proxyUrl, int redirectDepth);
  // Whether the installed gallery-dl reads "--post-range" and "--child-range" (asked once per binary).
  QCoro::Task<bool> supportsProfileRanges(QString program);
  QCoro::Task<void> runGalleryDl(const GalleryDlDownloadRequest& request, const QString& processKey,
                                 const QString& recovery, std::optional<QString> remembered, EventSink emit);

  // One resolved item fetched directly; ends with one terminal event.
  QCoro::Task<void> downloadDirectItem(DirectItemJob job, EventSink emit);
  QCoro::Task<GalleryDlProgressEvent> fetchPlain(std::shared_ptr<DirectItemJob> job, EventSink emit);
  QCoro::Task<GalleryDlProgressEvent> fetchNative(std::shared_ptr<DirectItemJob> job, EventSink emit);
  // The file to publish for a fetched item: the part file, or its requested output.
  QCoro::Task<QString> directItemResult(std::shared_ptr<DirectItemJob> job, EventSink emit);

  // The terminal event of a run that may extract audio from its files.
  QCoro::Task<GalleryDlProgressEvent> completeWithOptionalAudioExtraction(std::optional<int> bitrateKbps,
                                                                          std::optional<QString> audioFormat,
                                                                          std::optional<QString> ffmpegPath,
                                                                          QStringList files, QString recovery,
                                                                          QStringList previouslyConverted = {});
  QCoro::Task<std::optional<QString>> resolveFfmpegPath(std::optional<QString> given);

  QCoro::Task<void> cancelProcessKey(QString processKey);
  QCoro::Task<void> killProcess(QString processKey);

  Options options_;
  core::ContainedProcessRunner runner_;
  ToolState tool_;
  gallery::ResolvedInfoMemory resolvedInfos_;
  gallery::AudioRecoveries audioRecoveries_;
  RunRegistry runs_;
};

}  // namespace app::engines
