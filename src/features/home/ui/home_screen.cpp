/*
 * Joins the home screen around one link field: text from the clipboard, the history, website links
 * and captures is put there and goes through one road that analyses it and starts the download.
 * The constructor fills the gaps in the road's dependencies, creates the admission, failure and
 * playlist helpers, builds the column and then connects the notifiers that ask for header
 * refreshes. Work that may outlast the screen holds guarded or weak pointers and looks at them
 * again when it wakes. The destructor drops the shared guard object first, then frees the analysis
 * slot and ends the waiting admissions.
 */
#include "features/home/ui/home_screen.h"

#include "core/desktop/desktop_utilities.h"
#include "core/links/deep_links.h"
#include "core/links/url_normalizer.h"
#include "core/links/validators.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "core/work/capture_request.h"
#include "core/work/work_interfaces.h"
#include "features/download_views/public/list/refresh_once_per_turn.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/analysis/extraction_history.h"
#include "features/downloads/records/video_preview.h"
#include "features/home/clipboard/clipboard_radar_notifier.h"
#include "features/home/clipboard/home_clipboard_intake.h"
#include "features/home/domain/home_search_suggestions.h"
#include "features/home/ui/home_questions.h"
#include "features/intake/public/domain/url_classifier_service.h"
#include "features/home/domain/url_field_error.h"
#include "features/home/handoffs/capture_handoff.h"
#include "features/home/handoffs/failed_download_metadata.h"
#include "features/home/handoffs/failed_download_repairs.h"
#include "features/home/handoffs/failed_download_sign_in.h"
#include "features/home/handoffs/following_admissions.h"
#include "features/home/handoffs/link_list_batch.h"
#include "features/home/handoffs/website_download_handoff.h"
#include "features/home/header/link_field_controller.h"
#include "features/home/playlist_sheet/youtube_playlist_notifier.h"
#include "features/home/playlist_sheet/youtube_playlist_sheet.h"
#include "features/home/road/playlist_executions.h"
#include "features/intake/public/submission_snapshots.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/app_state_view.h"

#include <QCoro/QCoroTask>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <exception>
#include <utility>

namespace app::home {

using l10n::AppLocalizations;

namespace {

// The downloads of the screen's notifier, with no manager to show them.
class HomeNotifierList final : public intake::DownloadListView {
 public:
  // The notifier is held weakly, so a road that keeps this list does not keep the downloads alive;
  // once the notifier is gone the list reads as empty.
  explicit HomeNotifierList(std::weak_ptr<downloads::DownloadsNotifier> notifier) : notifier_(std::move(notifier)) {}

  QList<downloads::DownloadEntity> downloads() const override {
    const std::shared_ptr<downloads::DownloadsNotifier> held = notifier_.lock();
    return held ? held->state().downloads : QList<downloads::DownloadEntity>{};
  }

 private:
  std::weak_ptr<downloads::DownloadsNotifier> notifier_;
};

// The routes of the home field's text: the batch import and the playlist sheet are the screen's
// own, the source dialog and the search sheet the ones the wiring gives it.
class HomeFieldRoutes final : public intake::LinkRoutes {
 public:
  using Opener = std::function<QCoro::Task<void>(QString)>;

  HomeFieldRoutes(Opener batchImport, Opener playlistSheet, std::shared_ptr<intake::LinkRoutes> dialogs)
      : batchImport_(std::move(batchImport)), playlistSheet_(std::move(playlistSheet)), dialogs_(std::move(dialogs)) {}

  // Has to be asked before a route is used: the methods below call their opener or the wired
  // routes unchecked, and calling an empty std::function throws.
  bool takes(Route route) const override {
    switch (route) {
      case Route::batchImport: return static_cast<bool>(batchImport_);
      case Route::youtubePlaylist: return static_cast<bool>(playlistSheet_);
      case Route::sourcePicker:
      case Route::searchSheet: return intake::takesRoute(dialogs_, route);
    }
    return false;
  }
  QCoro::Task<void> showBatchImport(QString text) override { co_await batchImport_(std::move(text)); }
  QCoro::Task<void> showYouTubePlaylistSheet(QString link) override { co_await playlistSheet_(std::move(link)); }
  QCoro::Task<bool> openSourcePicker(QString link) override {
    // The local copy keeps the routes alive while the dialog is open, even if this object goes
    // meanwhile.
    const std::shared_ptr<intake::LinkRoutes> dialogs = dialogs_;
    co_return co_await dialogs->openSourcePicker(std::move(link));
  }
  QCoro::Task<std::optional<QString>> openSearchSheet(QString words) override {
    const std::shared_ptr<intake::LinkRoutes> dialogs = dialogs_;
    co_return co_await dialogs->openSearchSheet(std::move(words));
  }

 private:
  Opener batchImport_;
  Opener playlistSheet_;
  std::shared_ptr<intake::LinkRoutes> dialogs_;
};


// The road holds the window's repaints at most one frame at 60 Hz: a stretch that takes longer is
// painted on its way as before.
constexpr std::chrono::milliseconds kHomeRoadFrameHold{16};

// Takes its arguments by value so that they live in the coroutine frame; the caller may drop its
// request and dependencies while this one is still running.
QCoro::Task<void> homeScreenRunWebsiteRequest(WebsiteDownloadHandoffDependencies deps,
                                              core::WebsiteDownloadDeepLinkRequest request,
                                              WebsiteDownloadOrigin origin, QPointer<QObject> screen) {
  co_await handleWebsiteDownloadRequest(std::move(deps), std::move(request), origin, std::move(screen));
}

void homeShowSnack(QWidget* screen, const intake::RoadSnack& snack) {
  controls::ToastOptions options;
  // A button needs both a label and a callback. With one of them missing the toast shows its
  // message alone.
  if (snack.actionLabel && snack.action) options.action = controls::ToastAction{snack.actionLabel, snack.action};
  switch (snack.kind) {
    case intake::RoadSnackKind::success: controls::AppSnackBar::success(screen, snack.message, options); break;
    case intake::RoadSnackKind::info: controls::AppSnackBar::info(screen, snack.message, options); break;
    case intake::RoadSnackKind::warning: controls::AppSnackBar::warning(screen, snack.message, options); break;
    case intake::RoadSnackKind::error: controls::AppSnackBar::error(screen, snack.message, options); break;
  }
}

}  // namespace

// The failed downloads' follow-up: the sign-in a failure asks for, the repairs after failures
// (engine checks, the JavaScript runtime, automatic login) and the backfill of failed rows'
// titles and pictures.
class HomeFailureFollowUp final {
 public:
  explicit HomeFailureFollowUp(HomeScreen& screen);
  Q_DISABLE_COPY_MOVE(HomeFailureFollowUp)

  FailedDownloadRepairs& repairs() const { return *repairs_; }
  // Every new list of downloads: repairs, execution reconciling and the backfill.
  void follow();
  void backfill(const QList<downloads::DownloadEntity>& rows);

 private:
  // The helpers below are created with the screen as their last argument and aren't deleted by
  // this class.
  HomeScreen& screen_;
  FailedDownloadSignIn* signIn_ = nullptr;
  FailedDownloadRepairs* repairs_ = nullptr;
  FailedDownloadBackfill* backfill_ = nullptr;
};

// The playlist executions: their runs, their detail dialog and the playlist sheet that starts them.
class HomePlaylistExecutions final {
 public:
  explicit HomePlaylistExecutions(HomeScreen& screen);
  Q_DISABLE_COPY_MOVE(HomePlaylistExecutions)

  PlaylistExecutions* runs() const { return runs_; }
  PlaylistExecutionDetailHost& detail() const { return *detail_; }
  // The playlist sheet for a YouTube playlist link; done when it has closed (and its single
  // video, when one was chosen, has gone to the road).
  static QCoro::Task<void> showSheet(QPointer<HomeScreen> self, QString link);

 private:
  // Stays null when the wiring has no factory for executions, so users of runs() have to check it;
  // the detail host is created in the constructor either way.
  PlaylistExecutions* runs_ = nullptr;
  PlaylistExecutionDetailHost* detail_ = nullptr;
};

// Lets one action run at a time: a call made while the flag is up returns at once and its action
// is dropped. onChanged is called after the flag rises and again after it falls, so a listener
// that reads the flag sees both states. A thrown exception is kept until the flag is down and then
// passed on, so a failed action doesn't leave the button busy.
QCoro::Task<void> HeroDownloadAdmission::run(std::function<QCoro::Task<void>()> action,
                                             std::function<void()> onChanged) {
  if (running_) co_return;
  running_ = true;
  if (onChanged) onChanged();
  std::exception_ptr failure;
  try {
    co_await action();
  } catch (...) {
    failure = std::current_exception();
  }
  running_ = false;
  if (onChanged) onChanged();
  if (failure) std::rethrow_exception(failure);
}

// The order of the steps counts: the field, its error line and the guard come first because the
// road is built on them, the helpers need the road, and the closing refresh needs the header that
// column_.build creates.
HomeScreen::HomeScreen(HomeScreenDependencies dependencies, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)), feed_(*this), admissions_(*this) {
  setObjectName(QStringLiteral("home_screen"));
  // Pending flows hold a QPointer to this object. Deleting it tells them that the screen is going,
  // even before the QWidget base has been destroyed.
  link_.alive = new QObject(this);
  link_.field = new LinkFieldController(this);
  // The container's error line outlives the screen; a screen without one keeps its own.
  link_.fieldError =
      deps_.upper.header.fieldError ? deps_.upper.header.fieldError : QPointer(new UrlFieldErrorNotifier(this));
  // Written back so that the header, built further down from these services, shows the same error
  // notifier the road reports to.
  deps_.upper.header.fieldError = link_.fieldError;
  // Suggestions are created when there is a source for them and the wiring gave no notifier; this
  // has to happen before the header is built from the same struct.
  if (deps_.upper.suggest && !deps_.upper.header.suggestions) {
    deps_.upper.header.suggestions = new HomeSearchSuggestionsNotifier(deps_.upper.suggest, this);
  }

  QPointer<HomeScreen> self(this);
  HomeClipboardIntakeServices clipboardServices;
  clipboardServices.radar = deps_.clipboard.radar.get();
  clipboardServices.history = deps_.road.analysis.history;
  clipboardServices.extraction = deps_.road.analysis.extraction;
  if (deps_.clipboard.read) {
    // Maps the plain reader to a status: no value becomes failed, an empty string becomes empty,
    // and a string such as "abc" becomes text. Without a reader the service's own default stays in
    // place.
    clipboardServices.readClipboard = [read = deps_.clipboard.read]() -> QCoro::Task<desktop::ClipboardReadResult> {
      const std::optional<QString> text = read();
      co_return desktop::ClipboardReadResult{
          text, text ? (text->isEmpty() ? desktop::ClipboardReadStatus::empty : desktop::ClipboardReadStatus::text)
                     : desktop::ClipboardReadStatus::failed};
    };
  }
  clipboardServices.showError = [self](const QString& message) {
    if (self) controls::AppSnackBar::error(self, message);
  };
  // Raises the auto-paste highlight; the header lowers it again through onAutoPasteAnimationDone
  // once the animation has run.
  clipboardServices.applied = [self] {
    if (!self) return;
    self->feed_.setAutoPastePending(true);
  };
  // The failed ".url" rows of a previewed link take its title, picture and uploader.
  clipboardServices.enrichFailedDownload = [rows = std::weak_ptr(deps_.downloads)](const downloads::VideoPreview& preview) {
    // The list is looked up at the time of the preview, so a preview that arrives after the
    // notifier has gone enriches nothing.
    if (const auto held = rows.lock()) {
      core::runDetached(held->bulk().enrichFailedExtractionMetadata(preview.thumbnailUrl, preview.title,
                                                                    preview.uploader, preview.rawUrl),
                        QStringLiteral("[Home] failure enrichment"));
    }
  };
  link_.intake = new HomeClipboardIntake(std::move(clipboardServices), *link_.field, this);

  // This is a copy. The defaults filled in below stay out of deps_.road, so code that reads deps_
  // later still sees what the wiring gave, for example an unset snack or the unwrapped analysis
  // hooks.
  intake::SingleLinkRoadDependencies road = deps_.road;
  // The screen around the field, as the road sees it.
  class FieldScreen final : public intake::RoadScreen {
   public:
    // The road may keep this object longer than the screen lives, hence the guarded pointer that
    // the methods test before reaching into the screen.
    explicit FieldScreen(QPointer<HomeScreen> screen) : screen_(std::move(screen)) {}
    void showFieldError(const QString& message) override {
      if (screen_) screen_->link_.fieldError->show(message);
    }
    void requestAttention() override {
      if (screen_) screen_->feed_.requestAttention();
    }
    core::FrameHold holdFrames() override { return core::FrameHold(screen_.data(), kHomeRoadFrameHold); }
    // The road's report on a link goes to the admissions, where whoever is waiting for that link
    // hears whether it started.
    void completeAdmission(const QString& link, bool started) override {
      if (screen_) screen_->admissions_.complete(link, started);
    }

   private:
    QPointer<HomeScreen> screen_;
  };
  // The analysis's cookies and failure records as the wiring gives them; a failure's code goes to
  // the screen's repairs.
  class FieldAnalysisHooks final : public intake::LinkAnalysisHooks {
   public:
    FieldAnalysisHooks(QPointer<HomeScreen> screen, std::shared_ptr<intake::LinkAnalysisHooks> given)
        : screen_(std::move(screen)), given_(std::move(given)) {}
    QCoro::Task<std::optional<QString>> cookiesFileForUrl(QString link) override {
      // With no hooks given, the base class's own answer is used, so the caller gets a task in
      // both cases.
      return given_ ? given_->cookiesFileForUrl(std::move(link)) : LinkAnalysisHooks::cookiesFileForUrl(std::move(link));
    }
    void releaseCookiesFile(const QString& path) override {
      if (given_) given_->releaseCookiesFile(path);
    }
    // recordFailure uses the given hooks unchecked. Answering false without them is what tells a
    // caller not to call it.
    bool recordsFailures() const override { return given_ && given_->recordsFailures(); }
    QCoro::Task<void> recordFailure(QString link, QString error) override {
      return given_->recordFailure(std::move(link), std::move(error));
    }
    void analysisFailed(downloads::DownloadErrorCode code) override {
      // The given hooks hear the code first, then the screen's repairs. followUp_ is tested
      // because the road is created before it in the constructor.
      if (given_) given_->analysisFailed(code);
      if (screen_ && screen_->followUp_) screen_->followUp_->repairs().handleExtractionFailureCode(code);
    }

   private:
    QPointer<HomeScreen> screen_;
    std::shared_ptr<intake::LinkAnalysisHooks> given_;
  };
  // The radar's preview of the screen's clipboard, with no light previews of its own.
  class RadarPreviews final : public intake::LinkPreviews {
   public:
    explicit RadarPreviews(std::weak_ptr<ClipboardRadarNotifier> radar) : radar_(std::move(radar)) {}
    // The radar's preview is read at call time, and a radar that has gone counts as having none.
    std::optional<downloads::VideoPreview> clipboardPreview() const override {
      const auto held = radar_.lock();
      return held ? held->state().preview : std::nullopt;
    }

   private:
    std::weak_ptr<ClipboardRadarNotifier> radar_;
  };
  // The screen, snack, questions, list and previews are filled in here where the wiring left a
  // gap. The hooks and routes are wrapped instead, so the given ones still receive their calls.
  if (!road.screen) road.screen = std::make_shared<FieldScreen>(self);
  if (!road.decision.snack) {
    road.decision.snack = [self](const intake::RoadSnack& snack) {
      if (self) homeShowSnack(self, snack);
    };
  }
  // The TikTok dialog, the duplicate dialog and the Library Root gate stay unset here, so asks()
  // answers false for them; a wiring that wants those questions has to hand in its own.
  if (deps_.start.quickSheet && !road.decision.questions) {
    HomeQuestionDialogs dialogs;
    dialogs.quickSheet = deps_.start.quickSheet;
    dialogs.popup = road.decision.popup;
    road.decision.questions =
        std::make_shared<HomeQuestions>(std::make_shared<QPointer<QWidget>>(self.data()), std::move(dialogs));
  }
  if (!road.list && deps_.downloads) road.list = std::make_shared<HomeNotifierList>(deps_.downloads);
  // The given hooks are read as the constructor argument before the field is overwritten with the
  // wrapper, so the wrapper holds the original ones and not itself.
  road.analysis.hooks = std::make_shared<FieldAnalysisHooks>(self, road.analysis.hooks);
  if (!road.previews && deps_.clipboard.radar) road.previews = std::make_shared<RadarPreviews>(deps_.clipboard.radar);
  HomeFieldRoutes::Opener batchImport = [self](QString text) -> QCoro::Task<void> {
    if (self) co_await self->showBatchImport(std::move(text));
  };
  // Stays empty without a playlist notifier. takes() then answers false for a YouTube playlist
  // link, and the sheet isn't asked for.
  HomeFieldRoutes::Opener playlistSheet;
  if (deps_.playlists.youtubePlaylist) {
    playlistSheet = [self](QString link) -> QCoro::Task<void> {
      if (self) co_await HomePlaylistExecutions::showSheet(self, std::move(link));
    };
  }
  road.routes = std::make_shared<HomeFieldRoutes>(std::move(batchImport), std::move(playlistSheet), road.routes);
  // `road` is moved from here; later code reaches its parts through link_.road or deps_.
  link_.road = new intake::SingleLinkRoad(std::move(road), *link_.field, link_.alive, this);
  admissions_.build();
  followUp_ = std::make_unique<HomeFailureFollowUp>(*this);
  executions_ = std::make_unique<HomePlaylistExecutions>(*this);
  // Connects to the list after both helpers exist, because its handler also asks for
  // playlistExecutions(), which dereferences executions_.
  followUp_->follow();

  column_.build(this, deps_.upper.header);
  QWidget* column = column_.widget();
  if (deps_.upper.banners) {
    // Banners land between the header, which build() has already added, and the lower region added
    // next.
    for (QWidget* banner : deps_.upper.banners(column)) column->layout()->addWidget(banner);
  }
  QWidget* lower = deps_.lower.create ? deps_.lower.create(column) : new QWidget(column);
  // A name chosen by the factory is kept; a nameless widget gets the default, so it can still be
  // found by name.
  lower->setObjectName(lower->objectName().isEmpty() ? QStringLiteral("home_lower_region") : lower->objectName());
  // The stretch of 1 gives the lower region the height that the header and the banners leave over.
  qobject_cast<QVBoxLayout*>(column->layout())->addWidget(lower, 1);
  column_.adopt();

  headerRefresh_ = std::make_unique<download_views::RefreshOncePerTurn>(this, [this] { feed_.refresh(); });
  if (const std::shared_ptr<downloads::ExtractionNotifier> extraction = deps_.road.analysis.extraction) {
    // The signal brings no states with it, so the one before the change is kept here. The shared
    // pointer lets the lambda, whose captures are const, replace it.
    auto last = std::make_shared<downloads::ExtractionState>(extraction->state());
    connect(extraction.get(), &downloads::ExtractionNotifier::changed, this, [self, last] {
      if (!self) return;
      const downloads::ExtractionState next = self->deps_.road.analysis.extraction->state();
      // std::exchange returns the kept state and stores the new one in a single step: for the
      // changes A to B to C the road hears (A, B) and then (B, C).
      const downloads::ExtractionState previous = std::exchange(*last, next);
      // The road hears each step at once, while the header's refresh is merged with others of the
      // same turn.
      self->link_.road->onExtractionChanged(previous, next);
      self->headerRefresh_->request();
    });
  }
  // The header shows the analysis, the downloads, the kept analyses and the clipboard: a burst of
  // their changes (a download's steps, the analysis handing over to its row) refreshes it once.
  const auto refresh = [self] {
    if (self) self->headerRefresh_->request();
  };
  if (deps_.downloads) connect(deps_.downloads.get(), &downloads::DownloadsNotifier::changed, this, refresh);
  if (deps_.road.analysis.history)
    connect(deps_.road.analysis.history.get(), &downloads::ExtractionHistoryNotifier::changed, this, refresh);
  // A change of the text removes the error line, so an error that is meant to stay has to be shown
  // after the text has been set.
  connect(link_.field, &LinkFieldController::textChanged, link_.fieldError, &UrlFieldErrorNotifier::clear);
  if (deps_.clipboard.radar) {
    connect(deps_.clipboard.radar.get(), &ClipboardRadarNotifier::changed, this, refresh);
    // The field gaining focus looks at the clipboard while detection is on.
    connect(link_.field, &LinkFieldController::focusChanged, this, [self](bool focused) {
      if (self && focused && self->deps_.clipboard.radar->state().enabled)
        core::runDetached(self->link_.intake->checkClipboard(), QStringLiteral("[Home]"));
    });
  }
  // Fills the header for the first time; the connections above would otherwise leave it empty
  // until something changes.
  feed_.refresh();
}

void HomeColumn::build(QWidget* screen, const GlassmorphismHeaderServices& header) {
  auto* outer = new QVBoxLayout(screen);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(screen);
  scroll_->setObjectName(QStringLiteral("home_scroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  // The column is sized by hand in layout(). With a resizable widget the scroll area would set the
  // size itself and undo the minimum height and maximum width.
  scroll_->setWidgetResizable(false);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Not a Tab stop of its own (it would show no ring); focus moving into the column scrolls it.
  scroll_->setFocusPolicy(Qt::NoFocus);
  outer->addWidget(scroll_);

  // Has no parent until adopt() puts it into the scroll area, which then owns it along with the
  // header and whatever was added to its layout.
  column_ = new QWidget;
  column_->setObjectName(QStringLiteral("home_column"));
  auto* columnLayout = new QVBoxLayout(column_);
  columnLayout->setContentsMargins(16, 12, 16, 0);
  columnLayout->setSpacing(8);
  header_ = new GlassmorphismHeader(header, column_);
  header_->setObjectName(QStringLiteral("home_header"));
  columnLayout->addWidget(header_);
}

// Called once the header, banners and lower region are in place, since QScrollArea expects a
// widget's layout to exist before setWidget.
void HomeColumn::adopt() { scroll_->setWidget(column_); }

// The members still exist while this body runs, so the order of the shutdown is settled here and
// not left to member and child destruction.
HomeScreen::~HomeScreen() {
  // Flows that wake up after this see the screen gone and end quietly.
  delete std::exchange(link_.alive, nullptr);
  // The field loses its focus while the base widget tears the header down; nothing of this
  // screen may hear it then.
  if (link_.field) disconnect(link_.field, nullptr, this, nullptr);
  if (deps_.road.analysis.extraction) {
    // Comes before the cancel below, so that a change caused by the cancel doesn't run the
    // constructor's handler on a screen that is closing.
    disconnect(deps_.road.analysis.extraction.get(), nullptr, this, nullptr);
    const downloads::ExtractionState& state = deps_.road.analysis.extraction->state();
    // Home's analysis has nobody to decide it any more: free the slot for the next window.
    if (state.isBusy() && (!state.owner || *state.owner == downloads::ExtractionOwner::home)) {
      deps_.road.analysis.extraction->cancelExtraction();
    }
  }
  // Whoever still waits for a link is told that it did not start; without this their wait would
  // have no end.
  admissions_.closeAll();
  // The follow-up goes before the base widget: no new list of downloads may reach it.
  if (deps_.downloads) disconnect(deps_.downloads.get(), nullptr, this, nullptr);
}

UrlFieldErrorNotifier& HomeScreen::fieldError() const { return *link_.fieldError; }

// ---- the header ----

bool HomeHeaderFeed::isBusy() const {
  // Three things count as busy: the hero button's own run, an analysis in progress, and an active
  // playlist session. A session that is still present but no longer active doesn't count.
  const HomeScreenDependencies& deps = screen_.deps_;
  if (hero_.isRunning()) return true;
  if (deps.road.analysis.extraction && deps.road.analysis.extraction->state().isBusy()) return true;
  if (deps.downloads) {
    const auto& session = deps.downloads->state().activePlaylist;
    if (session && session->isActive) return true;
  }
  return false;
}

// Stores the flag and refreshes at once, so the header sees the highlight rise and, when the
// animation reports back, fall.
void HomeHeaderFeed::setAutoPastePending(bool pending) {
  autoPasteAnimationPending_ = pending;
  refresh();
}

namespace {

// Whether the header would show the same from `next` as from `shown`; the actions are the screen's
// same callbacks each time.
bool sameHeaderInputs(const GlassmorphismHeaderInputs& shown, const GlassmorphismHeaderInputs& next) {
  // refresh() makes a new shared pointer for the preview on each call, so comparing addresses
  // alone would report a change each time. Two nulls count as equal, one null as different, and
  // two previews are compared by content.
  const auto samePreview = [](const std::shared_ptr<const downloads::VideoPreview>& a,
                              const std::shared_ptr<const downloads::VideoPreview>& b) {
    return a == b || (a && b && *a == *b);
  };
  // Header input that is added later has to be compared here as well, or refresh() would take a
  // change in it for no change and not pass it on.
  return shown.urlController == next.urlController && shown.isBusy == next.isBusy &&
         shown.busyLabel == next.busyLabel && shown.browserFallbackUrl == next.browserFallbackUrl &&
         shown.attention.autoPasteHighlight == next.attention.autoPasteHighlight &&
         shown.attention.inputAttentionTick == next.attention.inputAttentionTick &&
         shown.clipboard.pendingHistoryCount == next.clipboard.pendingHistoryCount &&
         shown.clipboard.clipboardText == next.clipboard.clipboardText &&
         shown.clipboard.clipboardPreviewLoading == next.clipboard.clipboardPreviewLoading &&
         samePreview(shown.clipboard.clipboardPreview, next.clipboard.clipboardPreview);
}

}  // namespace

// Collects the complete header input from the current state, so callers needn't say what changed.
// The result is compared with the last one applied and passed on when it differs.
void HomeHeaderFeed::refresh() {
  const HomeScreenDependencies& deps = screen_.deps_;
  const bool busy = isBusy();
  QString label = AppLocalizations::homeDownload();
  if (busy && deps.road.analysis.extraction) {
    // A phase other than the two named ones reads as fetching. That also covers a busy header
    // whose analysis is idle, for example while a playlist session is active.
    const QString phase = deps.road.analysis.extraction->state().phase();
    if (phase == QLatin1String("handoff")) label = AppLocalizations::homeExtractionAlmostReady();
    else if (phase == QLatin1String("extracting")) label = AppLocalizations::homeExtractionExtracting();
    else label = AppLocalizations::homeExtractionFetching();
  }
  GlassmorphismHeaderInputs inputs;
  inputs.urlController = screen_.link_.field;
  inputs.isBusy = busy;
  // Without an analysis notifier the label is still the plain download text, and busyLabel stays
  // unset although the header is busy.
  if (busy && label != AppLocalizations::homeDownload()) inputs.busyLabel = label;
  // The header keeps these callbacks between refreshes and may call them later, so they go through
  // a guarded pointer and do nothing once the screen has gone.
  QPointer<HomeScreen> self(&screen_);
  inputs.actions.onDownload = [self] {
    if (self) core::runDetached(self->feed_.startDownload(), QStringLiteral("[Home]"));
  };
  inputs.actions.onPaste = [self] {
    if (self) self->feed_.pasteClipboardIntoField();
  };
  inputs.actions.onToggleHistory = [self] {
    if (self) self->toggleHistoryDrawer();
  };
  inputs.actions.onOpenInBrowser = [self] {
    if (self) self->feed_.openCurrentUrlInBrowser();
  };
  inputs.actions.onBatchDownload = [self] {
    // The empty text opens the import dialog with no links filled in.
    if (self) core::runDetached(self->showBatchImport(QString()), QStringLiteral("[Home]"));
  };
  inputs.attention.autoPasteHighlight = autoPasteAnimationPending_;
  inputs.attention.onAutoPasteAnimationDone = [self] {
    if (self) self->feed_.setAutoPastePending(false);
  };
  inputs.attention.inputAttentionTick = urlAttentionTick_;
  // Until the first frame has been shown the badge stays empty.
  inputs.clipboard.pendingHistoryCount =
      firstFrameDone_ && deps.clipboard.pendingHistoryCount ? deps.clipboard.pendingHistoryCount() : 0;
  inputs.actions.onClearInput = [self] {
    if (self) self->link_.field->clear();
  };
  if (deps.clipboard.radar) {
    const ClipboardRadarState& radar = deps.clipboard.radar->state();
    // The radar's values are copied, and its preview goes into an object of its own, so what the
    // header shows stays as it is when the radar moves on.
    inputs.clipboard.clipboardText = radar.rawText;
    if (radar.hasRichInfo())
      inputs.clipboard.clipboardPreview = std::make_shared<const downloads::VideoPreview>(*radar.preview);
    inputs.clipboard.clipboardPreviewLoading = radar.isLoading;
  }
  // A download's step changes nothing the header shows: it keeps what it has.
  if (applied_ && sameHeaderInputs(*applied_, inputs)) return;
  screen_.column_.header()->setInputs(inputs);
  // Kept after the header has taken them, as the measure for the next refresh; the move has to be
  // the last use of `inputs`.
  applied_ = std::move(inputs);
}

void HomeHeaderFeed::openCurrentUrlInBrowser() {
  const HomeScreenDependencies& deps = screen_.deps_;
  // With no opener in the wiring the button does nothing.
  if (!deps.start.openBrowser) return;
  const QString text = screen_.link_.field->text().trimmed();
  // Only a web link goes to the browser; anything else opens it on no page.
  deps.start.openBrowser(core::Validators::isDownloadableUrl(text) ? std::optional<QString>(text) : std::nullopt);
}

// Serves the header's download button. While the hero admission is free, the field's text is
// offered to heroAutoStart first and then to the road; while it is taken, the text goes to
// takeWhileBusy instead. A batch that was put aside during the run is opened at its end.
QCoro::Task<void> HomeHeaderFeed::startDownload() {
  QPointer<HomeScreen> self(&screen_);
  LinkFieldController* field = screen_.link_.field;
  if (hero_.isRunning()) {
    // Another link while one is read (or a batch prepares) goes next; the same link again is a
    // repeated press.
    if (field->text().trimmed().isEmpty() && !pasteClipboardIntoField()) co_return;
    takeWhileBusy(field->text());
    co_return;
  }
  // The whole flow, including the look at the clipboard, runs inside the admission, so a second
  // press during a wait takes the busy branch above.
  co_await hero_.run(
      [self]() -> QCoro::Task<void> {
        if (!self) co_return;
        // An empty field is filled from the clipboard. When that has nothing either,
        // pasteClipboardIntoField has already asked for attention, so the flow just ends.
        if (self->link_.field->text().trimmed().isEmpty() && !self->feed_.pasteClipboardIntoField()) co_return;
        if (self->deps_.start.heroAutoStart) {
          // Copied before the wait, since the user may type another link while heroAutoStart is
          // working.
          const QString input = self->link_.field->text();
          const bool taken = co_await self->deps_.start.heroAutoStart(input);
          // The wait may have outlived the screen, so the pointer is checked again before the
          // field is read.
          if (!self) co_return;
          if (taken) {
            // The field is cleared only when it still shows the link that was started.
            if (self->link_.field->text() == input) self->link_.field->clear();
            co_return;
          }
        }
        co_await self->link_.road->startDownload();
      },
      [self] {
        // Runs at the start and at the end of the admission and makes the busy look of the button
        // follow it.
        if (self) self->feed_.refresh();
      });
  // Several links given meanwhile go the way they would have gone: to the batch import.
  if (self && !self->feed_.waitingBatch_.isEmpty()) {
    // The waiting text is emptied as it is taken, so a later press doesn't open the same links
    // again.
    const QString links = std::exchange(self->feed_.waitingBatch_, QString());
    core::runDetached(self->showBatchImport(links), QStringLiteral("[Home]"));
  }
}

// Decides what happens to text given while a download is being prepared. The road is offered it
// first as the next link; text that the road declines is sorted into nothing, a list that waits, a
// repeated press, or an invalid link.
void HomeHeaderFeed::takeWhileBusy(const QString& text) {
  if (screen_.link_.road->takeAsNext(text)) return;
  const QString link = core::Validators::normalizeDownloadableInput(text.trimmed());
  switch (intake::classifyInput(link)) {
    case intake::SmartInputType::empty: return;
    // Lists are joined with a newline: links a and b followed by links c and d wait as four lines
    // and are handed over as one batch.
    case intake::SmartInputType::multipleUrls: {
      // A batch takes one list at a time: these wait, and the user hears so.
      waitingBatch_ = waitingBatch_.isEmpty() ? link : waitingBatch_ + QLatin1Char('\n') + link;
      const intake::RoadSnack note{intake::RoadSnackKind::info, &AppLocalizations::homeLinksWaitForBatch, {}, {}};
      // The wiring's snack is preferred, so this note appears in the same place as the road's
      // other messages.
      if (screen_.deps_.road.decision.snack)
        screen_.deps_.road.decision.snack(note);
      else
        homeShowSnack(&screen_, note);
      return;
    }
    default:
      // The link being read now again is a repeated press; anything else is no link.
      if (!core::Validators::isDownloadableUrl(link))
        screen_.link_.fieldError->show(AppLocalizations::homeUrlInvalid());
      return;
  }
}

// Goes to the road without the hero admission, so a start from here doesn't make the header's
// button queue later presses by itself.
QCoro::Task<void> HomeScreen::setUrlAndStart(QString url) {
  link_.field->setText(url);
  co_await link_.road->startDownload();
}

// Returns whether there was text to apply. A failed read, an empty clipboard and text of nothing
// but spaces all end up as an empty string; they leave the field as it was and draw attention to
// it.
bool HomeHeaderFeed::pasteClipboardIntoField() {
  const HomeScreenDependencies& deps = screen_.deps_;
  // The wiring's reader decides when there is one, even when it fails; the application's clipboard
  // is read directly just where no reader was given.
  const std::optional<QString> clip =
      deps.clipboard.read ? deps.clipboard.read() : std::optional<QString>(QGuiApplication::clipboard()->text());
  const QString text = clip ? core::Validators::normalizeDownloadableInput(clip->trimmed()) : QString();
  if (text.isEmpty()) {
    requestAttention();
    return false;
  }
  // Goes through the intake and not straight into the field, because the intake holds the callback
  // that starts the auto-paste highlight.
  screen_.link_.intake->applyClipboardText(text);
  return true;
}

void HomeHeaderFeed::requestAttention() {
  screen_.link_.field->requestFocus();
  // A counter and not a flag: a second request moves it from 3 to 4, say, which sameHeaderInputs
  // sees as a change, whereas a flag that is already true would look the same.
  ++urlAttentionTick_;
  refresh();
}

// ---- the ways into home ----

QCoro::Task<void> HomeScreen::pasteUrlAndStart() {
  // With nothing to paste the start is skipped, so text left in the field earlier isn't started by
  // accident.
  if (!feed_.pasteClipboardIntoField()) co_return;
  // A failed start ends as a debug line, and whoever awaits this shortcut sees it finish normally.
  try {
    co_await link_.road->startDownload();
  } catch (const std::exception& error) {
    core::appLogger.debug(QStringLiteral("Paste URL and start failed: ") + QString::fromUtf8(error.what()));
  }
}

void HomeScreen::resetDownloadManagerNavigation() {
  if (deps_.lower.reset) deps_.lower.reset();
}

void HomeScreen::focusUrl() { link_.field->requestFocus(); }

void HomeScreen::focusSearch() {
  if (deps_.lower.focusSearch) deps_.lower.focusSearch();
}

QCoro::Task<void> HomeScreen::checkClipboard() { co_await link_.intake->checkClipboard(); }

QCoro::Task<void> HomeScreen::showBatchImport(QString initialText) {
  // The dialog takes over the text entirely. Without one, the links are not started and the user
  // sees the invalid-link error in the field.
  if (deps_.batch.importDialog) {
    co_await deps_.batch.importDialog(std::move(initialText));
    co_return;
  }
  core::appLogger.warning(QStringLiteral("[Batch] No batch import here; several links were not started"));
  link_.fieldError->show(AppLocalizations::homeUrlInvalid());
}

void HomeScreen::handleClipboardHistoryItem(const downloads::VideoInfo& info) {
  downloadClipboardHistoryItem(info, false);
}

void HomeScreen::toggleHistoryDrawer() {
  // A missing historyDrawerOpen hook counts as closed, so the toggle is then treated as an opening
  // and the history is refreshed first.
  const bool opening = !(deps_.hooks.historyDrawerOpen && deps_.hooks.historyDrawerOpen());
  if (opening && deps_.road.analysis.history) {
    // The history is republished first, so the drawer opens on what is stored now.
    QPointer<QObject> alive = link_.alive;
    // Copied out of deps_ because the refresh may outlast the screen; the copy is called just when
    // the guard shows that the screen is still there.
    std::function<void()> toggle = deps_.hooks.toggleHistoryDrawer;
    // The lambda captures nothing and gets its values as parameters, which are copied into the
    // coroutine frame. Captures would belong to the temporary lambda, which is destroyed at the
    // end of this statement while the coroutine may still be waiting.
    core::runDetached(
        [](std::shared_ptr<downloads::ExtractionHistoryNotifier> history, QPointer<QObject> screen,
           std::function<void()> flip) -> QCoro::Task<void> {
          co_await history->refresh();
          if (screen && flip) flip();
        }(deps_.road.analysis.history, alive, toggle),
        QStringLiteral("[Home]"));
    return;
  }
  // Reached when the drawer is closing or there is no history to refresh; the hook can then be
  // called at once.
  if (deps_.hooks.toggleHistoryDrawer) deps_.hooks.toggleHistoryDrawer();
}

// Puts a history entry's link into the field and starts it. An entry with known qualities or
// gallery items skips the analysis; forceOptions has an effect for single videos alone.
void HomeScreen::downloadClipboardHistoryItem(const downloads::VideoInfo& info, bool forceOptions) {
  const QString link = info.url.trimmed();
  if (link.isEmpty()) return;
  const intake::SmartInputType type = intake::classifyInput(link);
  if (deps_.hooks.closeHistoryDrawer) deps_.hooks.closeHistoryDrawer();
  link_.field->setText(link);
  // The forced options belong to one link. Clearing them in the other case keeps an earlier
  // request from affecting this download.
  if (forceOptions && type == intake::SmartInputType::singleVideo)
    link_.road->decision().forceOptionsFor(link);
  else
    link_.road->decision().clearForcedOptions();
  // An entry analysed already goes straight to the decision; a bare clipboard link is analysed.
  const bool analysed = !info.availableQualities.isEmpty() || (info.galleryItems && !info.galleryItems->isEmpty());
  // Both conditions are needed: a playlist or other kind of link goes through the road even if its
  // entry already has qualities.
  if (type == intake::SmartInputType::singleVideo && analysed) {
    // The entry and the guard are passed as parameters so that they live in the coroutine frame,
    // as `info` is a reference that may end with this call.
    core::runDetached(
        [](QPointer<QObject> screen, intake::DownloadDecision* decision,
           downloads::VideoInfo entry) -> QCoro::Task<void> {
          if (!screen) co_return;
          co_await decision->handleDownloadDecision(std::move(entry));
        }(QPointer<QObject>(link_.alive), &link_.road->decision(), info),
        QStringLiteral("[Home]"));
    return;
  }
  core::runDetached(link_.road->startDownload(), QStringLiteral("[Home]"));
}

// Starts several history entries, keeping their order and dropping blank and repeated links.
// Entries with the links " a ", "a", "" and "b" leave a and b. The comparison is by trimmed text,
// so two spellings of one address stay separate.
void HomeScreen::downloadClipboardHistoryItems(const QList<downloads::VideoInfo>& items) {
  QStringList links;
  // Points into `items`, which outlives its use below. It keeps the whole entry, so a lone link
  // can still use its known qualities.
  const downloads::VideoInfo* first = nullptr;
  for (const downloads::VideoInfo& item : items) {
    const QString link = item.url.trimmed();
    if (link.isEmpty() || links.contains(link)) continue;
    if (!first) first = &item;
    links.append(link);
  }
  if (links.isEmpty()) return;
  // One remaining link is handled as a single entry, which may skip the analysis; a batch would
  // pass on the link alone.
  if (links.size() == 1) {
    downloadClipboardHistoryItem(*first, false);
    return;
  }
  if (deps_.hooks.closeHistoryDrawer) deps_.hooks.closeHistoryDrawer();
  link_.road->decision().clearForcedOptions();
  // The same two ways that handleBatchDownload knows are tested here, because it returns silently
  // when neither is set; the import dialog then takes the links, one per line.
  if (deps_.batch.download || deps_.batch.linkList) {
    core::runDetached(handleBatchDownload(links), QStringLiteral("[Home]"));
    return;
  }
  core::runDetached(showBatchImport(links.join(QLatin1Char('\n'))), QStringLiteral("[Home]"));
}

QCoro::Task<void> HomeScreen::handleCaptureDownloadRequest(work::CaptureDownloadRequest request,
                                                           core::ProxyRouteSnapshot route) {
  // A QPointer, since closeAll() deletes the handoff; a request that arrives after that is
  // dropped. The handoff's own answer isn't used here.
  QPointer<CaptureHandoff> capture(admissions_.capture());
  if (capture) (void)co_await capture->handleCaptureDownloadRequest(std::move(request), std::move(route));
}

// The wiring's batch download comes first, then the link list batch, whose missing toasts are
// filled in with the screen's own.
QCoro::Task<void> HomeScreen::handleBatchDownload(QStringList links) {
  if (deps_.batch.download) {
    co_await deps_.batch.download(std::move(links));
    co_return;
  }
  if (!deps_.batch.linkList) co_return;
  // A copy, so the toast callbacks added below, which are tied to this screen, don't get into the
  // shared dependencies.
  LinkListBatchDependencies batch = *deps_.batch.linkList;
  QPointer<HomeScreen> self(this);
  if (!batch.toasts.progress) {
    batch.toasts.progress = [self](const QString& key, const QString& message, double fraction) {
      if (self) controls::AppSnackBar::progress(self.data(), key, message, fraction);
    };
  }
  if (!batch.toasts.complete) {
    batch.toasts.complete = [self](const QString& key, const QString& message, bool success) {
      if (self) controls::AppSnackBar::completeProgress(self.data(), key, message, success);
    };
  }
  if (!batch.toasts.warning) {
    batch.toasts.warning = [self](const QString& message) {
      if (self) controls::AppSnackBar::warning(self.data(), message);
    };
  }
  if (!batch.toasts.dismiss) {
    batch.toasts.dismiss = [self](const QString&) {
      if (self) controls::AppSnackBar::dismiss(self.data());
    };
  }
  // The guard object goes along so that the batch can notice the end of the screen during its
  // waits.
  co_await LinkListBatch::handleBatchDownload(std::move(batch), std::move(links), link_.alive);
}

void HomeScreen::selectAllDownloadsTab() {}

void HomeScreen::handleCapturePlaylistOpen(const QString& url) {
  // A running hero flow may be reading the field, and it later compares the text with the link it
  // started; replacing the text now would disturb it.
  if (feed_.heroAdmission().isRunning()) return;
  link_.field->setText(url);
  core::runDetached(link_.road->startDownload(), QStringLiteral("[Home]"));
}

// ---- outside admissions ----

void HomeExternalAdmissions::build() {
  // Creates the two helpers for followed links and captures. Their callbacks look up the road when
  // they are called, so they use whatever the screen holds at that time.
  following_ = new FollowingAdmissions(followingDependencies(), &screen_);
  QPointer<HomeScreen> self(&screen_);
  CaptureHandoffDependencies capture;
  capture.setFieldText = [self](const QString& link) {
    if (self) self->link_.field->setText(link);
  };
  // Looked up on each call and null once the screen has gone, so the handoff has to test the
  // result.
  capture.decision = [self]() -> intake::DownloadDecision* { return self ? &self->link_.road->decision() : nullptr; };
  capture.startDownload = [self](intake::StartDownloadOptions options) -> QCoro::Task<void> {
    if (self) co_await self->link_.road->startDownload(std::move(options));
  };
  capture.popup = screen_.deps_.road.decision.popup;
  capture_ = new CaptureHandoff(std::move(capture), &screen_);
}

// Ends the waiting admissions with false and then deletes the two helpers. Their pointers are null
// afterwards, and complete() tests for that.
void HomeExternalAdmissions::closeAll() {
  // The map is emptied before the callbacks run, so a completer that adds or completes a link
  // doesn't change the container being walked.
  const auto open = std::exchange(waiting_, {});
  for (const auto& completer : open) completer(false);
  delete std::exchange(following_, nullptr);
  delete std::exchange(capture_, nullptr);
}

HomeExternalAdmissions::HomeExternalAdmissions(HomeScreen& screen) : screen_(screen) {}

HomeExternalAdmissions::~HomeExternalAdmissions() = default;

// Builds a new set of callbacks for a request from the current dependencies. A confirmation given
// by the wiring is kept; otherwise the screen's own dialog asks, and a screen that has gone counts
// as a refusal.
WebsiteDownloadHandoffDependencies HomeExternalAdmissions::websiteDependencies() {
  const HomeScreenDependencies& deps = screen_.deps_;
  QPointer<HomeScreen> self(&screen_);
  WebsiteDownloadHandoffDependencies handoff;
  handoff.setFieldText = [self](const QString& link) {
    if (self) self->link_.field->setText(link);
  };
  handoff.activePreset = deps.road.decision.activePreset;
  handoff.startDownload = [self](intake::StartDownloadOptions options) -> QCoro::Task<void> {
    if (self) co_await self->link_.road->startDownload(std::move(options));
  };
  handoff.confirm = deps.admissions.confirmWebsiteDownload;
  if (!handoff.confirm) {
    handoff.confirm = [self](QString host, QString quality) -> QCoro::Task<bool> {
      if (!self) co_return false;
      // The host and the quality are copied into the message callback, which the dialog may call
      // after this function's own arguments are of no more use to it.
      co_return co_await controls::AppConfirmDialog::show(
          self.data(), &AppLocalizations::commonDownload,
          [host, quality] { return AppLocalizations::homeDeepLinkConfirmMessage(host, quality); },
          &AppLocalizations::homeDeepLinkConfirmTitle);
    };
  }
  // The same toasts as the road's own, so a warning before the start shows where its messages do.
  handoff.warn = [self, snack = deps.road.decision.snack](const QString& message) {
    const intake::RoadSnack warning{intake::RoadSnackKind::warning, l10n::fixedText(message), {}, {}};
    // The wiring's snack works without the screen, so it isn't tied to the screen's pointer; the
    // built-in toast needs the widget to appear over.
    if (snack) {
      snack(warning);
    } else if (self) {
      homeShowSnack(self, warning);
    }
  };
  handoff.rejectLink = [self](const QString& message) {
    if (!self) return;
    // The message is set before attention is asked for, so the error is already there when the
    // field takes the focus.
    self->link_.fieldError->show(message);
    self->feed_.requestAttention();
  };
  return handoff;
}

void HomeScreen::handleWebsiteDownloadDeepLink(const core::WebsiteDownloadDeepLinkRequest& request) {
  admissions_.handleWebsiteDownload(request, false);
}

// A request from the built-in browser starts at once and may run beside others. Requests from
// outside the app go to a queue, which is created with the first of them and runs them through the
// function given here.
void HomeExternalAdmissions::handleWebsiteDownload(const core::WebsiteDownloadDeepLinkRequest& request,
                                                   bool fromBrowser) {
  if (fromBrowser) {
    core::runDetached(homeScreenRunWebsiteRequest(websiteDependencies(), request, WebsiteDownloadOrigin::builtInBrowser,
                                                  screen_.link_.alive),
                      QStringLiteral("[Home]"));
    return;
  }
  if (!outsideRequests_) {
    // The function may capture `this` because the queue is a member of this object. The
    // dependencies are built when a request starts and not when it is submitted.
    outsideRequests_ = std::make_unique<WebsiteDownloadRequestQueue>(
        [this](core::WebsiteDownloadDeepLinkRequest next) -> QCoro::Task<void> {
          return homeScreenRunWebsiteRequest(websiteDependencies(), std::move(next), WebsiteDownloadOrigin::outsideApp,
                                             screen_.link_.alive);
        });
  }
  outsideRequests_->submit(request);
}

FollowingAdmissionDependencies HomeExternalAdmissions::followingDependencies() {
  const HomeScreenDependencies& deps = screen_.deps_;
  QPointer<HomeScreen> self(&screen_);
  FollowingAdmissionDependencies following;
  following.findDownload = deps.admissions.findDownloadBySource;
  if (!following.findDownload) {
    std::weak_ptr<downloads::DownloadsNotifier> notifier = deps.downloads;
    // Stands in for a missing lookup: searches the list for the newest row with the same link and
    // answers with its id, or with nothing when there is no match or the notifier has gone.
    following.findDownload = [notifier](QString link) -> QCoro::Task<std::optional<qint64>> {
      const auto held = notifier.lock();
      if (!held) co_return std::nullopt;
      // Both sides are normalised before they are compared, so different spellings with the same
      // normal form find each other.
      const QString key = core::UrlNormalizer::normalize(link);
      std::optional<downloads::DownloadEntity> newest;
      for (const downloads::DownloadEntity& row : held->state().downloads) {
        // Failed and cancelled rows don't count as having the link, so it can be downloaded again.
        if (row.status == downloads::DownloadStatus::failed || row.status == downloads::DownloadStatus::cancelled) continue;
        // A row matches by its own url or by the source it came from; an empty source is left out
        // so that it isn't compared with the key.
        const bool same = core::UrlNormalizer::normalize(row.url) == key ||
                          (!row.sourceUrl.isEmpty() && core::UrlNormalizer::normalize(row.sourceUrl) == key);
        // Of rows created at 10:00 and 10:05 the one from 10:05 wins, whatever their order in the
        // list. With equal times the first one found stays.
        if (same && (!newest || newest->createdAt < row.createdAt)) newest = row;
      }
      co_return newest ? std::optional<qint64>(newest->id) : std::nullopt;
    };
  }
  std::shared_ptr<downloads::ExtractionNotifier> extraction = deps.road.analysis.extraction;
  // Without an analysis notifier nothing can be busy. The lambda shares ownership, so the notifier
  // stays valid for as long as the callback exists.
  following.extractionBusy = [extraction] { return extraction && extraction->state().isBusy(); };
  following.setFieldText = [self](const QString& link) {
    if (self) self->link_.field->setText(link);
  };
  following.startDownload = [self](intake::StartDownloadOptions options) -> QCoro::Task<void> {
    if (self) co_await self->link_.road->startDownload(std::move(options));
  };
  following.presetById = deps.admissions.presetById;
  return following;
}

// Normalises the link in the same way as complete(), so a caller and the road may spell it
// differently and still meet at one entry.
void HomeExternalAdmissions::add(const QString& link, std::function<void(bool)> completer) {
  waiting_.insert(core::UrlNormalizer::normalize(link), std::move(completer));
}

void HomeExternalAdmissions::complete(const QString& link, bool started) {
  // take() removes the entry before the callback runs, so one entry is called at most once. An
  // unknown link yields an empty function, which is skipped.
  const auto completer = waiting_.take(core::UrlNormalizer::normalize(link));
  if (completer) completer(started);
  // Both helpers hear about the link as well, even if a waiting callback was found, because they
  // keep track of their own admissions.
  if (following_) following_->complete(link, started);
  if (capture_) capture_->complete(link, started);
}

// ---- failed downloads ----

HomeFailureFollowUp::HomeFailureFollowUp(HomeScreen& screen) : screen_(screen) {
  // Builds the three helpers in order of need: the repairs use the sign-in helper for automatic
  // login, so that one is created first, while the backfill stands alone.
  const HomeScreenDependencies& deps = screen.deps_;
  QPointer<HomeScreen> self(&screen);
  std::weak_ptr<downloads::DownloadsNotifier> notifier = deps.downloads;
  FailedDownloadSignInDependencies signIn;
  signIn.signIn = deps.failures.platformSignIn ? deps.failures.platformSignIn : std::make_shared<NoPlatformSignIn>();
  // These are the hooks as the wiring gave them, since the constructor wrapped them in its own
  // copy of the road's dependencies.
  if (const std::shared_ptr<intake::LinkAnalysisHooks> hooks = deps.road.analysis.hooks) {
    signIn.readFreshCookiesFile = [hooks](QString link) { return hooks->cookiesFileForUrl(std::move(link)); };
  }
  signIn.downloads = [notifier] {
    const auto held = notifier.lock();
    return held ? held->state().downloads : QList<downloads::DownloadEntity>{};
  };
  // The retry runs detached, so the helper isn't told here how it ends; an exception is reported
  // under the "[Auth]" label.
  signIn.retry = [notifier](qint64 id) {
    if (const auto held = notifier.lock())
      core::runDetached(held->retries().retryDownload(id), QStringLiteral("[Auth] retry"));
  };
  signIn.showFieldHint = [self](const QString& hint) {
    if (self) self->link_.fieldError->show(hint);
  };
  signIn_ = new FailedDownloadSignIn(std::move(signIn), &screen);

  FailedDownloadRepairDependencies repairs;
  repairs.hasPendingAutomaticRecovery = [notifier](qint64 id) {
    const auto held = notifier.lock();
    return held && held->retries().hasPendingAutomaticFailureRecovery(id);
  };
  repairs.engineBlocked = deps.failures.engineBlocked;
  repairs.engineOutdated = deps.failures.engineOutdated;
  repairs.repairJavaScriptRuntime = deps.failures.repairJavaScriptRuntime;
  // The repairs and the sign-in helper are separate objects and one may go before the other, so
  // the callbacks test this pointer; without the helper there is no login and no row counts as
  // retried.
  QPointer<FailedDownloadSignIn> login(signIn_);
  repairs.autoLogin = [login](QString link, qint64 id, bool fresh) -> QCoro::Task<void> {
    if (login) co_await login->handleAutoLogin(std::move(link), id, fresh);
  };
  repairs.authRetried = [login](qint64 id) { return login && login->wasRetriedAfterLogin(id); };
  repairs.message = [self](bool error, const QString& message) {
    if (!self) return;
    controls::ToastOptions options;
    // Repair messages stay for six seconds instead of the toast's default time.
    options.duration = std::chrono::seconds(6);
    if (error) {
      controls::AppSnackBar::error(self.data(), message, options);
    } else {
      controls::AppSnackBar::info(self.data(), message, options);
    }
  };
  repairs_ = new FailedDownloadRepairs(std::move(repairs), &screen);
  FailedDownloadBackfillDependencies backfill;
  // May be empty. Both callers of backfill() test the same hook first, so the backfill isn't
  // started without a way to fetch previews.
  backfill.fetchPreview = deps.failures.fetchLightPreview;
  backfill.enrich = [notifier](downloads::VideoPreview preview) -> QCoro::Task<void> {
    // The lock is held across the wait, so the notifier can't go away while it is writing to the
    // rows.
    const auto held = notifier.lock();
    if (!held) co_return;
    co_await held->bulk().enrichFailedExtractionMetadata(preview.thumbnailUrl, preview.title, preview.uploader,
                                                         preview.rawUrl);
  };
  backfill_ = new FailedDownloadBackfill(std::move(backfill), &screen);
}

// Connects the helpers to the list and remembers the rows seen last, so that a new list can be
// compared with the one before it. The first backfill isn't started here but from the screen's
// first show.
void HomeFailureFollowUp::follow() {
  const std::shared_ptr<downloads::DownloadsNotifier> held = screen_.deps_.downloads;
  if (!held) return;
  // The connection captures the notifier weakly; a shared pointer stored in the notifier's own
  // connection would keep it alive for good.
  std::weak_ptr<downloads::DownloadsNotifier> notifier = held;
  auto previous = std::make_shared<QList<downloads::DownloadEntity>>(held->state().downloads);
  QObject::connect(held.get(), &downloads::DownloadsNotifier::changed, &screen_, [this, notifier, previous] {
    const auto source = notifier.lock();
    if (!source) return;
    // The check below compares buffer addresses, which is enough for Qt's shared lists: an
    // unchanged copy has the same buffer. `previous` holds on to the old one, so a new list can't
    // turn up at the same address.
    const QList<downloads::DownloadEntity>& next = source->state().downloads;
    // A progress tick keeps the list: nothing can have failed.
    if (next.constData() == previous->constData()) return;
    // Gets the old and the new list and so has to run before `previous` is overwritten.
    repairs_->repairFailedDownloadDependencies(*previous, next);
    *previous = next;
    // Null when the wiring has no playlist executions; the rest of the follow-up goes on without
    // them.
    if (PlaylistExecutions* executions = screen_.playlistExecutions()) {
      core::runDetached(executions->reconcilePlaylistExecutions(next), QStringLiteral("[Playlist execution]"));
    }
    if (screen_.deps_.failures.fetchLightPreview) backfill(next);
  });
}

void HomeFailureFollowUp::backfill(const QList<downloads::DownloadEntity>& rows) {
  core::runDetached(backfill_->backfillFailedDownloadMetadata(rows), QStringLiteral("[Home] backfill"));
}

// ---- following and executions ----

QCoro::Task<std::optional<qint64>> HomeScreen::admitFollowingDownload(QString url) {
  co_return co_await admissions_.following()->admitFollowingDownload(std::move(url));
}

QCoro::Task<std::optional<qint64>> HomeScreen::admitFollowingDownloadAutomatically(
    QString url, const work::SubscriptionAutoDownloadConfig& config) {
  co_return co_await admissions_.following()->admitFollowingDownloadAutomatically(std::move(url), config);
}

void HomeScreen::resumePlaylistExecutions() {
  if (PlaylistExecutions* executions = playlistExecutions()) {
    core::runDetached(executions->resumePlaylistExecutions(), QStringLiteral("[Playlist execution]"));
  }
}

QCoro::Task<void> HomeScreen::runPlaylistExecution(QString executionId) {
  // A null or deleted runner makes this finish at once without an error.
  QPointer<PlaylistExecutions> executions(playlistExecutions());
  if (executions) co_await executions->runPlaylistExecution(std::move(executionId));
}

// ---- the column ----

QRect HomeColumn::geometry() const { return column_->geometry(); }

// The bar has a range above zero exactly when the column is taller than the visible area.
bool HomeColumn::scrolls() const { return scroll_->verticalScrollBar()->maximum() > 0; }

// Sizes the column by hand: at least kMinHeight high, at most kMaxWidth wide, placed at the left
// edge. An area lower than kMinHeight makes it scroll, and the width then leaves room for the bar.
void HomeColumn::layout(QSize area) {
  const int height = std::max(area.height(), kMinHeight);
  const bool scrolls = area.height() < kMinHeight;
  int width = std::min(area.width(), kMaxWidth);
  // With an area 500 wide and a bar of 15, the column gets at most 485. An area already wider than
  // kMaxWidth plus the bar loses nothing.
  if (scrolls) width = std::min(width, area.width() - scroll_->verticalScrollBar()->sizeHint().width());
  // The lower bound of 0 catches an area narrower than the bar: 10 minus 15 would otherwise give a
  // negative width.
  column_->setGeometry(0, 0, std::max(width, 0), height);
}

void HomeScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The outer layout has no margins, so the screen's size is also the scroll area's size.
  column_.layout(size());
}

void HomeScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Laid out again on each show, also for a screen that becomes visible without a resize.
  column_.layout(size());
  // std::exchange returns the old value: false on the first show, which goes on, and true on later
  // ones, which stop here. The start-up work below therefore runs once.
  if (std::exchange(firstShowSeen_, true)) return;
  QPointer<QObject> alive = link_.alive;
  // The zero timer puts the work off until the event loop runs again, after this show event has
  // been handled. It checks the guard, since the screen may be closing by then.
  QTimer::singleShot(0, this, [this, alive] {
    if (!alive) return;
    // Has to come before the refresh below, which leaves the history badge at 0 until the first
    // frame is marked.
    feed_.markFirstFrame();
    // From the first frame on, copied links reach the field.
    link_.intake->listen();
    if (deps_.clipboard.radar && deps_.clipboard.radar->state().enabled)
      core::runDetached(link_.intake->checkClipboard(), QStringLiteral("[Home]"));
    feed_.refresh();
    link_.road->checkPendingExtraction();
    // Once after start-up; later with every new list.
    if (deps_.failures.fetchLightPreview && deps_.downloads) followUp_->backfill(deps_.downloads->state().downloads);
  });
}

PlaylistExecutions* HomeScreen::playlistExecutions() const { return executions_->runs(); }

PlaylistExecutionDetailHost& HomeScreen::executionDetail() const { return executions_->detail(); }

HomePlaylistExecutions::HomePlaylistExecutions(HomeScreen& screen) {
  // The factory is optional. The detail host is created in both cases and has to cope with a null
  // runner.
  if (screen.deps_.playlists.executions) runs_ = screen.deps_.playlists.executions(&screen);
  detail_ = new PlaylistExecutionDetailHost(screen.deps_.playlists.executionDetail, runs_, &screen);
  // A notice clicked before the screen existed still opens its execution.
  QTimer::singleShot(0, detail_, [detail = detail_] { detail->openPending(); });
}

// A static function with a guarded pointer, because the sheet can stay open longer than the screen
// and its helper live. The sheet merely records a chosen single video; the download starts here
// after it has closed.
QCoro::Task<void> HomePlaylistExecutions::showSheet(QPointer<HomeScreen> self, QString link) {
  if (!self) co_return;
  const HomeScreenDependencies& deps = self->deps_;
  // The local shared pointer keeps the notifier alive while the sheet works with a reference to
  // it.
  const std::shared_ptr<YouTubePlaylistNotifier> notifier = deps.playlists.youtubePlaylist;
  if (!notifier) co_return;
  // Copied because it is used again after the wait, when `deps`, a reference into the screen, may
  // no longer be valid.
  const auto activePreset = deps.road.decision.activePreset;
  YouTubePlaylistSheetInputs inputs;
  inputs.url = link;
  inputs.origin = deps.playlists.linkOrigin;
  if (const auto settings = deps.road.decision.settings) {
    // Read when the sheet asks, so a download folder changed while it is open is the one it gets.
    inputs.downloadFolder = [settings] { return settings().downloadPath; };
  }
  inputs.advancedOptions = deps.playlists.advancedDownloadOptions;
  if (activePreset) inputs.defaultPreset = activePreset().currentConfig;
  inputs.onAcceptExecution = [self](PlaylistExecutionSubmission submission) -> QCoro::Task<bool> {
    // Answers false when the screen has gone or there is no runner, which tells the sheet that the
    // submission was not accepted.
    if (!self || !self->playlistExecutions()) co_return false;
    co_return co_await self->playlistExecutions()->acceptPlaylistExecution(std::move(submission));
  };
  // The single video starts once the sheet has gone, as a link of its own with the chosen preset.
  auto chosen = std::make_shared<std::optional<std::pair<QString, settings::FormatPresetExtended>>>();
  // The choice goes into shared storage, so both this callback and the code after the wait can
  // reach it whichever of them ends first.
  inputs.onDownloadVideo = [chosen](QString url, settings::FormatPresetExtended preset) {
    *chosen = std::make_pair(std::move(url), std::move(preset));
  };
  if (const std::shared_ptr<PlatformSignIn> signIn = deps.failures.platformSignIn) {
    // True needs a completed sign-in: a link with no known sign-in page and an outcome other than
    // signedIn both give false.
    inputs.signIn = [signIn, link]() -> QCoro::Task<bool> {
      const std::optional<SignInPage> page = signIn->signInPage(link);
      if (!page) co_return false;
      co_return co_await signIn->signIn(page->platformName, page->loginUrl) == PlatformSignIn::Outcome::signedIn;
    };
  }
  co_await YouTubePlaylistSheet::showSheet(self.data(), *notifier, std::move(inputs));
  // An empty choice means that the sheet was closed without picking a single video; an accepted
  // playlist execution has already been handed over by then.
  if (!self || !*chosen) co_return;
  intake::StartDownloadOptions options;
  options.nextLink = (*chosen)->first;
  if (activePreset) {
    // The active preset is read afresh after the sheet has closed and just its config is replaced.
    // The change applies to this copy, so the user's active preset stays as it is.
    settings::ActivePresetState preset = activePreset();
    preset.currentConfig = (*chosen)->second;
    options.presetOverride = preset;
  }
  co_await self->link_.road->startDownload(std::move(options));
}

}  // namespace app::home
