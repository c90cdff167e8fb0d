#pragma once

// The road of one link from a link field (the home screen's) to a started download: normalise, classify,
// route (lists to the batch import, words to the field error), claim the one analysis slot,
// snapshot the submission, then decide at once from the analysis cache or when the live analysis
// finishes. At most one finished analysis waits while another decision runs. A link the user
// starts while another is read goes next, in the order given, instead of being lost.
//
// Owned by the home screen; every flow checks the screen after each wait and, once it is gone,
// ends quietly: the slot released, open admissions answered with false.

#include "core/network/proxy_rotation_service.h"
#include "core/utils/task_forward.h"
#include "features/downloads/records/video_info.h"
#include "features/intake/download_decision.h"
#include "features/intake/download_list_view.h"
#include "features/intake/link_routes.h"
#include "features/intake/submission_snapshots.h"
#include "widgets/controls/frame_hold.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace app::downloads {
struct DownloadEntity;
struct ExtractionState;
struct VideoPreview;
class ExtractionHistoryNotifier;
class ExtractionNotifier;
enum class DownloadErrorCode;
}  // namespace app::downloads

namespace app::intake {

struct DuplicateDownload;
enum class DuplicateLinkChoice;

class LinkField;

// The link's analysis: the analysis itself, its cache, the cookies it sends and what a failed one
// leaves behind.
struct SingleLinkAnalysisServices {
  std::shared_ptr<downloads::ExtractionNotifier> extraction;
  // None: no cache, every link is analysed.
  std::shared_ptr<downloads::ExtractionHistoryNotifier> history;
  // The cookies file kept for a link; none: no file.
  std::function<QCoro::Task<std::optional<QString>>(QString)> cookiesFileForUrl;
  // Done with a file of cookiesFileForUrl (its analysis ended or never ran): it is deleted.
  std::function<void(const QString& path)> releaseCookiesFile;
  // A failed analysis of a link as a failed row of the history; it also ends the analysis's
  // hand-off. None: nothing is recorded and the analysis ends at once.
  std::function<QCoro::Task<void>(QString link, QString error)> recordFailure;
  // The failure's code, for the engine steps (checks, updates) it calls for.
  std::function<void(downloads::DownloadErrorCode code)> analysisFailed;
};

// The home screen around the field.
struct SingleLinkScreenServices {
  // A text that is no link: its message under the field.
  std::function<void(const QString& message)> showFieldError;
  // Draws the user's eye to the empty field.
  std::function<void()> requestAttention;
  // Holds the screen's repaints over the road's quick stretches (up to the analysis's run, a start
  // decided from a cached analysis, a decision), so that their end is painted at once instead of
  // waiting behind a half-done frame. None: nothing is held.
  std::function<core::FrameHold()> holdFrames;
  // The local analytics sink: event name and properties.
  std::function<void(const QString& event, const QVariantMap& properties)> analytics;
  // A following or capture admission waiting for this link hears its outcome (first answer wins).
  std::function<void(const QString& link, bool started)> completeAdmission;
};

// What the placeholder row of a link being read shows before its analysis ends.
struct SingleLinkPreviewServices {
  // The clipboard radar's rich preview, whatever link it is of; none: no preview. The placeholder
  // row of a link it belongs to shows its title and picture at once.
  std::function<std::optional<downloads::VideoPreview>()> clipboardPreview;
  // A light preview of a link (title, picture, uploader) for the placeholder row of a link the
  // radar has nothing for, while the tool reads it; none: the row waits for the analysis.
  std::function<QCoro::Task<downloads::VideoPreview>(QString link)> lightPreview;
};

struct SingleLinkRoadDependencies {
  SingleLinkAnalysisServices analysis;
  SingleLinkScreenServices screen;
  SingleLinkPreviewServices previews;
  // Where a text that is more than one item goes instead; none: every text is read as one item.
  std::shared_ptr<LinkRoutes> routes;
  // The download list and the download manager that shows it; none: no list, no manager.
  std::shared_ptr<DownloadListView> list;
  // What the decision needs (settings, presets, the questions, the starts, snack bars). A link the
  // user gives while the list holds a download of it (queued, running or done) asks its questions
  // first: download it again, show that download, or cancel; nobody to ask: it goes on as a new
  // download.
  DownloadDecisionDependencies decision;
  // A link to a media file whose start the preset and the settings decide alone starts at once,
  // with no analysis ahead: the download's own run reads the link. Off: every link is analysed.
  bool startsFromTheLinkAlone = false;
};

struct StartDownloadOptions {
  // An automatic submission of this link: the field stays as it is and no snack bar shows.
  std::optional<QString> backgroundRequestUrl;
  std::optional<settings::ActivePresetState> presetOverride;
  std::optional<core::ProxyRouteSnapshot> proxyRoute;
  // The decision may not open a dialog.
  bool suppressInteractiveFallback = false;
  // Called right before a live analysis starts.
  std::function<void()> onBackgroundExtraction;
  // A link taken as the next one: started in place of the field's text, which stays as it is.
  std::optional<QString> nextLink;
};

class SingleLinkRoad final : public QObject {
  Q_OBJECT

 public:
  SingleLinkRoad(SingleLinkRoadDependencies dependencies, LinkField& field, QObject* screen,
                 QObject* parent = nullptr);
  ~SingleLinkRoad() override;

  // The field's link (or the background link) as far as it goes; never throws.
  QCoro::Task<void> startDownload(StartDownloadOptions options = {});
  // Decides one finished analysis, or queues it while another decision runs.
  QCoro::Task<void> showPendingResultDialog(downloads::VideoInfo info, std::optional<core::ProxyRouteSnapshot> route,
                                            std::optional<QString> requestUrl);
  // An analysis that ended while home was not listening.
  void checkPendingExtraction();
  // The home screen's listener of the extraction state.
  void onExtractionChanged(const downloads::ExtractionState& previous, const downloads::ExtractionState& next);
  // A link the user starts while another is read: it starts once the slot is free. False for text
  // that is no single link and for the link being read now (a repeated press).
  bool takeAsNext(const QString& text);
  const QStringList& nextLinks() const { return nextLinks_; }

  void discardDownloadSubmission(const QString& link) { snapshots_.discard(link); }
  bool isBackgroundDownloadSubmission(const downloads::VideoInfo& info, const std::optional<QString>& requestUrl) const {
    return snapshots_.isBackground(info, requestUrl);
  }

  DownloadDecision& decision() { return *decision_; }
  const SubmissionSnapshots& snapshots() const { return snapshots_; }
  bool pendingResultDialogOpen() const { return pendingResultDialogOpen_; }
  bool hasQueuedResult() const { return queued_.has_value(); }

 private:
  struct QueuedResult {
    downloads::VideoInfo info;
    std::optional<QString> requestUrl;
    std::optional<core::ProxyRouteSnapshot> route;
  };

  QCoro::Task<void> runSingleLink(QString link, bool background, StartDownloadOptions options);
  void completeAdmission(const QString& link, bool started) const;
  void snack(RoadSnackKind kind, l10n::LiveText message) const;
  void reportAnalysisFailure(const std::optional<QString>& link, const QString& error);
  void startNextLink();
  // The placeholder row of `link` takes the light preview's title, picture and uploader where it
  // has none yet.
  void enrichProvisionalMetadata(const QString& link);
  // Waits for the download manager's hand-off of a started link (when it has one).
  QCoro::Task<void> synchronizeHistory(QString link, QSet<qint64> before);

  SingleLinkRoadDependencies deps_;
  LinkField& field_;
  QPointer<QObject> screen_;
  SubmissionSnapshots snapshots_;
  DownloadDecision* decision_ = nullptr;
  bool pendingResultDialogOpen_ = false;
  std::optional<QueuedResult> queued_;
  QStringList nextLinks_;
};

}  // namespace app::intake
