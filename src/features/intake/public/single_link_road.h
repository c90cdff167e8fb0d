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
#include "features/intake/public/download_decision.h"
#include "features/intake/download_list_view.h"
#include "features/intake/link_analysis_hooks.h"
#include "features/intake/link_previews.h"
#include "features/intake/link_routes.h"
#include "features/intake/road_screen.h"
#include "features/intake/public/submission_snapshots.h"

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
class StartAnalyticsSink;

// The link's analysis: the analysis itself, its cache, and its cookies and failures.
struct SingleLinkAnalysisServices {
  std::shared_ptr<downloads::ExtractionNotifier> extraction;
  // None: no cache, every link is analysed.
  std::shared_ptr<downloads::ExtractionHistoryNotifier> history;
  // None: no cookies are sent, and a failed analysis is not recorded and ends at once.
  std::shared_ptr<LinkAnalysisHooks> hooks;
};

struct SingleLinkRoadDependencies {
  SingleLinkAnalysisServices analysis;
  // The home screen around the field; none: no field error, no admissions, nothing held.
  std::shared_ptr<RoadScreen> screen;
  // What the placeholder row of a link being read shows before its analysis ends; none: nothing.
  std::shared_ptr<LinkPreviews> previews;
  // The local analytics sink of the link's "url_pasted"; none: nothing is counted.
  std::shared_ptr<StartAnalyticsSink> analytics;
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
