#pragma once

// The home destination: the header with the link field on top and the download list below. It is
// the shell's HomeScreenState: every hand-off into home (drops, shortcuts, deep links, the capture
// window) arrives through its entry points and ends in the single-link road.

#include "core/platform/video_platform.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/domain/download_config.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "features/executions/public/domain/playlist_entries.h"
#include "features/home/header/glassmorphism_header.h"
#include "features/intake/public/single_link_road.h"
#include "features/home/ui/playlist_execution_detail_host.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/home_screen_state.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QScrollArea;

namespace app::core {
template <typename T>
class Result;
}

namespace app::downloads {
class DownloadsNotifier;
struct VideoPreview;
}

namespace app::download_views {
class RefreshOncePerTurn;
}

namespace app::home {

class CaptureHandoff;
class ClipboardRadarNotifier;
class FailedDownloadBackfill;
class FailedDownloadRepairs;
class FailedDownloadSignIn;
class FollowingAdmissions;
class PlatformSignIn;
class PlaylistExecutions;
class YouTubePlaylistNotifier;
struct LinkListBatchDependencies;
class GlassmorphismHeader;
class HomeClipboardIntake;
class LinkFieldController;
class HomeSearchSuggestionsNotifier;
class UrlFieldErrorNotifier;
class WebsiteDownloadRequestQueue;

// Lets one header start run at a time; the screen hands a start while one runs to the road as
// its next link.
class HeroDownloadAdmission final {
 public:
  bool isRunning() const { return running_; }
  // `onChanged` hears the start and the end; a failure of `action` travels on after the release.
  QCoro::Task<void> run(std::function<QCoro::Task<void>()> action, std::function<void()> onChanged);

 private:
  bool running_ = false;
};

// The header's start: the quick download sheet, the one-link start as a background execution and
// the browser button.
struct HomeStartServices {
  // The quick download sheet over `context`, with the preset it starts from (none: the active
  // one) and how many links of a batch its choice may serve (above 1: the choice applies to them).
  std::function<QCoro::Task<std::optional<downloads::DownloadConfig>>(
      QWidget* context, downloads::VideoInfo, core::VideoPlatform,
      std::optional<settings::FormatPresetExtended> presetOverride, int remainingCount)>
      quickSheet;
  // The header's one-link start as a background execution (every brand but Dorvick); true when it
  // took the link. None, or false: the single-link road runs.
  std::function<QCoro::Task<bool>(QString input)> heroAutoStart;
  // The header's browser button (an empty field, or a link only the browser can open) with the
  // field's web link, none for anything else; none: the button does nothing.
  std::function<void(std::optional<QString> link)> openBrowser;
};

// The region above the download list: the header with the field, and what goes with it.
struct HomeUpperRegion {
  // The header's brand, text scale, automation row and error line (none: the screen keeps its own).
  GlassmorphismHeaderServices header;
  // Search suggestions for words typed into the field; none: the field offers none.
  std::function<QCoro::Task<core::Result<QStringList>>(QString query)> suggest;
  // The banners under the header (update, announcement), top to bottom; each hides itself while it
  // has nothing to show.
  std::function<QList<QWidget*>(QWidget* parent)> banners;
};

// The region below the header (the download list).
struct HomeLowerRegion {
  // None: empty.
  std::function<QWidget*(QWidget* parent)> create;
  // The shell's return to home resets the region's navigation; none: nothing to reset.
  std::function<void()> reset;
  // The search shortcut opens the region's search; none: it does nothing.
  std::function<void()> focusSearch;
};

struct HomeClipboardServices {
  // How many extraction history entries wait to be downloaded, the clipboard button's badge; none: 0.
  std::function<int()> pendingHistoryCount;
  // The clipboard's text for a user action; none: the system clipboard.
  std::function<std::optional<QString>()> read;
  // The clipboard radar: copied media links fill the field and show their preview; none: off.
  std::shared_ptr<ClipboardRadarNotifier> radar;
};

// Several links at once.
struct HomeBatchServices {
  // The batch import dialog with its initial text; none: several links are refused at the field.
  std::function<QCoro::Task<void>(QString)> importDialog;
  // Several links of the history drawer, started together; none: the batch import, pre-filled.
  std::function<QCoro::Task<void>(QStringList links)> download;
  // The link-list batch's services; none (and no download): several links go to the import.
  std::shared_ptr<LinkListBatchDependencies> linkList;
};

// Links from outside the field: website download requests and following.
struct HomeAdmissionServices {
  // The question before a website download request from outside the app starts (host, quality);
  // none: the confirmation dialog.
  std::function<QCoro::Task<bool>(QString host, QString quality)> confirmWebsiteDownload;
  // The newest download of a link that is neither failed nor cancelled; none: the listed rows.
  std::function<QCoro::Task<std::optional<qint64>>(QString link)> findDownloadBySource;
  // A followed source's preset by id; none: automatic following downloads are not admitted.
  std::function<std::optional<settings::FormatPresetExtended>(const QString& presetId)> presetById;
};

// What follows failed downloads.
struct HomeFailureServices {
  // The engine watch's urgent checks and the runtime repair after failed downloads; none: no
  // such step.
  std::function<void()> engineBlocked;
  std::function<void()> engineOutdated;
  std::function<QCoro::Task<bool>()> repairJavaScriptRuntime;
  // The platform sign-in dialog; none: no site has a sign-in page.
  std::shared_ptr<PlatformSignIn> platformSignIn;
  // A light preview of a link (title, picture, uploader), for failed rows that lack them; none:
  // failed rows stay as recorded.
  std::function<QCoro::Task<downloads::VideoPreview>(QString link)> fetchLightPreview;
};

struct HomePlaylistServices {
  // Whole playlists as tracked executions, made as a child of the screen; none: executions wait.
  std::function<PlaylistExecutions*(QWidget* screen)> executions;
  // The playlist sheet's loading state (lives with the container) and the link origin of its
  // watch links; none: YouTube playlists are analysed as one item.
  std::shared_ptr<YouTubePlaylistNotifier> youtubePlaylist;
  executions::PlaylistLinkOrigin linkOrigin;
  // The advanced download options over a private copy of a preset (the playlist sheet's); none:
  // the sheet offers none.
  std::function<QCoro::Task<std::optional<settings::FormatPresetExtended>>(QWidget* context,
                                                                           settings::FormatPresetExtended preset)>
      advancedDownloadOptions;
  // The execution detail dialog's services and the execution to open next; without providers no
  // execution is opened.
  PlaylistExecutionDetailHostInputs executionDetail;
};

struct HomeScreenDependencies {
  // The road's services; the screen fills in the field's attention, error, batch import and, when
  // left empty, the snack bars.
  intake::SingleLinkRoadDependencies road;
  // The busy playlist session and the rows the road compares; none: no downloads.
  std::shared_ptr<downloads::DownloadsNotifier> downloads;
  navigation::HomeScreenHooks hooks;
  HomeUpperRegion upper;
  HomeStartServices start;
  HomeLowerRegion lower;
  HomeClipboardServices clipboard;
  HomeBatchServices batch;
  HomeAdmissionServices admissions;
  HomeFailureServices failures;
  HomePlaylistServices playlists;
};

class HomeScreen;
class HomeFailureFollowUp;
class HomePlaylistExecutions;

// What the header shows (busy, the attention cue, the paste highlight, the history badge) and its
// start: one at a time, pasting the clipboard into an empty field first.
class HomeHeaderFeed final {
 public:
  explicit HomeHeaderFeed(HomeScreen& screen) : screen_(screen) {}
  Q_DISABLE_COPY_MOVE(HomeHeaderFeed)

  // The header's start; a start while one runs goes to the road as its next link.
  QCoro::Task<void> startDownload();
  // The header's browser button: the browser opens the field's link when it is a web link.
  void openCurrentUrlInBrowser();
  // The clipboard's link into the field; false (and the attention cue) when it holds none.
  bool pasteClipboardIntoField();
  void requestAttention();
  // The header's inputs from the field, the analysis, the downloads and the clipboard radar.
  void refresh();
  void setAutoPastePending(bool pending);
  // Until the first frame has been shown the history badge stays empty.
  void markFirstFrame() { firstFrameDone_ = true; }

  const HeroDownloadAdmission& heroAdmission() const { return hero_; }
  bool isBusy() const;
  int urlAttentionTick() const { return urlAttentionTick_; }
  bool autoPasteAnimationPending() const { return autoPasteAnimationPending_; }
  bool firstFrameDone() const { return firstFrameDone_; }

 private:
  // What the header's start does with the field while another start runs.
  void takeWhileBusy(const QString& text);

  HomeScreen& screen_;
  HeroDownloadAdmission hero_;
  // What the header was last given: a refresh that would give it the same again is skipped.
  std::optional<GlassmorphismHeaderInputs> applied_;
  // Links given as a list while a start ran; they go to the batch import once it has ended.
  QString waitingBatch_;
  int urlAttentionTick_ = 0;
  bool autoPasteAnimationPending_ = false;
  bool firstFrameDone_ = false;
};

// The links that arrive from outside the field and wait to hear whether their download started:
// following, the capture window and website download requests.
class HomeExternalAdmissions final {
 public:
  explicit HomeExternalAdmissions(HomeScreen& screen);
  ~HomeExternalAdmissions();
  Q_DISABLE_COPY_MOVE(HomeExternalAdmissions)

  // Made once the road exists.
  void build();

  FollowingAdmissions* following() const { return following_; }
  CaptureHandoff* capture() const { return capture_; }
  // A waiting admission of a link hears whether its download started.
  void add(const QString& link, std::function<void(bool)> completer);
  void complete(const QString& link, bool started);
  // A website download request from outside the app, or the built-in browser's suggestion (the
  // user is on the page, so it starts unasked).
  void handleWebsiteDownload(const core::WebsiteDownloadDeepLinkRequest& request, bool fromBrowser);
  // Every waiting admission hears that nothing started; the screen is going.
  void closeAll();

 private:
  struct WebsiteDownloadHandoffDependencies websiteDependencies();
  struct FollowingAdmissionDependencies followingDependencies();

  HomeScreen& screen_;
  QHash<QString, std::function<void(bool)>> waiting_;
  FollowingAdmissions* following_ = nullptr;
  CaptureHandoff* capture_ = nullptr;
  std::unique_ptr<WebsiteDownloadRequestQueue> outsideRequests_;
};

// The column holding the header and the list: below 620 high it keeps 620 inside a vertical
// scroll area; wider than 1440 it stays 1440 wide at the left edge.
class HomeColumn final {
 public:
  static constexpr int kMinHeight = 620;
  static constexpr int kMaxWidth = 1440;

  HomeColumn() = default;
  Q_DISABLE_COPY_MOVE(HomeColumn)

  // The scroll area in `screen`'s layout and the column in it with the header on top; the banners
  // and the region below follow.
  void build(QWidget* screen, const GlassmorphismHeaderServices& header);
  // Into the scroll area, once filled.
  void adopt();

  QWidget* widget() const { return column_; }
  GlassmorphismHeader* header() const { return header_; }
  // The column in the scroll area's content coordinates.
  QRect geometry() const;
  bool scrolls() const;
  void layout(QSize area);

 private:
  QScrollArea* scroll_ = nullptr;
  QWidget* column_ = nullptr;
  GlassmorphismHeader* header_ = nullptr;
};

// The link field and what reads it, all children of the screen.
struct HomeLinkRoadParts {
  // Guards the road's flows: deleted first when the screen goes, so no flow resumes into it.
  QObject* alive = nullptr;
  LinkFieldController* field = nullptr;
  HomeClipboardIntake* intake = nullptr;
  QPointer<UrlFieldErrorNotifier> fieldError;
  intake::SingleLinkRoad* road = nullptr;
};

class HomeScreen final : public QWidget, public navigation::HomeScreenState {
  Q_OBJECT

 public:
  explicit HomeScreen(HomeScreenDependencies dependencies, QWidget* parent = nullptr);
  ~HomeScreen() override;
  Q_DISABLE_COPY_MOVE(HomeScreen)

  // ---- HomeScreenState ----
  QCoro::Task<void> setUrlAndStart(QString url) override;
  QCoro::Task<void> pasteUrlAndStart() override;
  void resetDownloadManagerNavigation() override;
  void focusUrl() override;
  void focusSearch() override;
  QCoro::Task<void> checkClipboard() override;
  QCoro::Task<void> showBatchImport(QString initialText) override;
  void handleClipboardHistoryItem(const downloads::VideoInfo& info) override;
  void downloadClipboardHistoryItem(const downloads::VideoInfo& info, bool forceOptions) override;
  void downloadClipboardHistoryItems(const QList<downloads::VideoInfo>& items) override;
  // The header's history button: a closed drawer republishes the history before it opens.
  void toggleHistoryDrawer();
  QCoro::Task<void> handleCaptureDownloadRequest(work::CaptureDownloadRequest request,
                                                 core::ProxyRouteSnapshot route) override;
  void selectAllDownloadsTab() override;
  void handleCapturePlaylistOpen(const QString& url) override;
  void handleWebsiteDownloadDeepLink(const core::WebsiteDownloadDeepLinkRequest& request) override;
  // Several links as one batch session (the import dialog, the history drawer).
  QCoro::Task<void> handleBatchDownload(QStringList links);
  QCoro::Task<std::optional<qint64>> admitFollowingDownload(QString url) override;
  QCoro::Task<std::optional<qint64>> admitFollowingDownloadAutomatically(
      QString url, const work::SubscriptionAutoDownloadConfig& config) override;
  void resumePlaylistExecutions() override;
  QCoro::Task<void> runPlaylistExecution(QString executionId) override;

  LinkFieldController& linkField() const { return *link_.field; }
  GlassmorphismHeader& header() const { return *column_.header(); }
  UrlFieldErrorNotifier& fieldError() const;
  intake::SingleLinkRoad& road() const { return *link_.road; }
  HomeHeaderFeed& headerFeed() { return feed_; }
  HomeExternalAdmissions& externalAdmissions() { return admissions_; }
  const HomeColumn& column() const { return column_; }
  // None when the screen was built without executions.
  PlaylistExecutions* playlistExecutions() const;
  // Opens executions in their detail dialog: the options they wait for, the right panel for a
  // single item, else the dialog; and the actions of their menus.
  PlaylistExecutionDetailHost& executionDetail() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  friend class HomeHeaderFeed;
  friend class HomeExternalAdmissions;
  friend class HomeFailureFollowUp;
  friend class HomePlaylistExecutions;

  HomeScreenDependencies deps_;
  HomeLinkRoadParts link_;
  HomeHeaderFeed feed_;
  HomeColumn column_;
  HomeExternalAdmissions admissions_;
  std::unique_ptr<HomeFailureFollowUp> followUp_;
  std::unique_ptr<HomePlaylistExecutions> executions_;
  // What the header shows changed; it refreshes at the next turn of the event loop.
  std::unique_ptr<download_views::RefreshOncePerTurn> headerRefresh_;
  bool firstShowSeen_ = false;
};

}  // namespace app::home
