/*
 * Draws one execution that has no download yet as a status card, and runs its buttons as
 * coroutines. Stream emissions, changes of the download list and new panel states all end in
 * `refresh`, which picks the live session over the handed-in one and either rebuilds the card or
 * hands the panel on through `leave`. The free functions above the class turn a model and a few
 * facts into card content without touching a widget. A press travels from the card through `press`
 * to `run`, `remove` or `signInAndRetry`, which share `busy_` so that operations do not overlap.
 */
#include "features/download_views/item_view/right_panel_execution_item_view.h"

#include "core/l10n/localization_layer.h"
#include "core/platform/platform_detector.h"
#include "core/utils/detached_task.h"
#include "core/utils/formatters.h"
#include "features/download_views/item_view/download_login_retry.h"
#include "features/download_views/item_view/status_card.h"
#include "features/download_views/list/download_action_icons.h"
#include "features/download_views/list/download_display_icons.h"
#include "features/download_views/list/execution_projection.h"
#include "features/downloads/queue/downloads_notifier.h"
#include "features/executions/data/playlist_execution_repository.h"
#include "widgets/navigation/right_panel_notifier.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace app::downloads {

using executions::PlaylistExecutionHistorySummary;
using executions::PlaylistExecutionSession;
using executions::PlaylistExecutionState;

namespace {

const QString kExecutionViewTag = QStringLiteral("[RightPanel]");

QString evText(const char* key, const l10n::NamedArgs& named = {}, const QStringList& positional = {}) {
  return l10n::translate(QString::fromLatin1(key), named, positional);
}

// Shared by the cancelled and failed cards, which both append it last. Destructive and not
// primary, so it does not compete with the retry or sign-in button.
ExecutionBodyActionSpec evDelete() {
  return {ExecutionBodyAction::remove, evText("common.delete"), QStringLiteral("delete_outline"), false, true};
}

// Fills the card for whatever is neither failed nor cancelled. An execution awaiting a choice gets
// its own wording and one extra button; the others differ only in the subtitle.
void evPending(ExecutionBodyContent& out, const SourceExecutionItemView& model) {
  const bool awaitingChoice = model.session().state == PlaylistExecutionState::awaitingChoice;
  out.iconRole = QStringLiteral("muted");
  out.iconName = materialIconName(DownloadIcon::hourglassEmptyRounded);
  const QString status = model.statusLabel();
  // While a choice is awaited the status label moves up to the title, and the subtitle names what
  // to do. In the other cases the title is fixed and the label goes into the subtitle, so the
  // label appears once either way.
  out.title = awaitingChoice ? status : evText("rightPanel.pendingTitle");
  if (awaitingChoice) {
    out.subtitle = evText("qualityDialog.chooseDownloadOptions");
  } else if (const std::optional<QDateTime> at = model.scheduledAt()) {
    // With a scheduled time the label and the time are joined, as in "<status> · <date and time>";
    // without one the label stands alone.
    out.subtitle = status + QStringLiteral(" · ") + core::Formatters::formatDateTime(*at);
  } else {
    out.subtitle = status;
  }
  if (awaitingChoice) {
    out.actions << ExecutionBodyActionSpec{ExecutionBodyAction::chooseOptions,
                                           evText("qualityDialog.chooseDownloadOptions"), QStringLiteral("tune"), true,
                                           false};
  }
  // Cancel is offered in both cases and comes after the primary button when there is one.
  out.actions << ExecutionBodyActionSpec{ExecutionBodyAction::cancel, evText("common.cancel"), QStringLiteral("close"),
                                         false, true};
}

void evCancelled(ExecutionBodyContent& out, const SourceExecutionItemView& model) {
  out.iconRole = QStringLiteral("muted");
  out.iconName = materialIconName(DownloadIcon::cancel);
  out.title = evText("rightPanel.cancelledTitle");
  out.subtitle = evText("rightPanel.cancelledSubtitle");
  // Without a possible retry the card keeps delete as its sole action and has no primary button.
  if (model.canRetry()) {
    out.actions << ExecutionBodyActionSpec{ExecutionBodyAction::redownload, evText("downloads.redownload"),
                                           QStringLiteral("download"), true, false};
  }
  out.actions << evDelete();
}

// Fills the failed card. Whether signing in is offered decides the wording, the buttons and which
// of them is primary, so it is settled before the texts are chosen.
void evFailed(ExecutionBodyContent& out, const SourceExecutionItemView& model, const ExecutionBodyFacts& facts) {
  const DownloadErrorCode code = model.errorCode();
  out.platform = core::PlatformDetector::detectPlatform(model.sourceUrl());
  out.platformLabel = statusPlatformLabel(core::name(out.platform));
  // Both halves are needed: the model says that signing in would resolve the failure, the facts
  // say that a dialog exists to do it with.
  const bool signIn = model.signInResolvesFailure() && facts.signInAvailable;
  // A bot wall still gets the sign-in button but keeps the error's own title and hint. So
  // `botWall` with sign-in available shows the error text above a sign-in button, while another
  // such code shows the "needs sign-in" text above the same button.
  const bool signInWording = signIn && code != DownloadErrorCode::botWall;
  out.iconRole = QStringLiteral("error");
  out.iconName = statusFailureIconName(code);
  if (signInWording) {
    out.title = evText("downloads.needsSignInTitle", {}, {out.platformLabel});
    out.subtitle =
        evText(facts.signInExpired ? "downloads.signInExpired" : "downloads.needsSignIn", {}, {out.platformLabel});
  } else {
    out.title = DownloadErrorCodeX::title(code);
    out.subtitle = DownloadErrorCodeX::hint(code);
    // Some codes may have no hint; the default text keeps the subtitle from being blank.
    if (out.subtitle.isEmpty()) out.subtitle = evText("rightPanel.failedDefaultHint");
  }
  if (signIn) {
    out.actions << ExecutionBodyActionSpec{ExecutionBodyAction::signIn,
                                           evText("home.loginTo", {{QStringLiteral("platform"), out.platformLabel}}),
                                           QStringLiteral("login"), true, false};
  }
  if (model.canRetry()) {
    // Retry is primary only when sign-in is not offered, so the two never both claim that role:
    // with sign-in they are primary and plain, without it retry alone is primary.
    out.actions << ExecutionBodyActionSpec{ExecutionBodyAction::retry, evText("common.retry"),
                                           QStringLiteral("refresh"), !signIn, false};
  }
  // Only these two connection failures lead to the network settings; the button is an extra beside
  // retry and is never primary.
  if (code == DownloadErrorCode::networkTimeout || code == DownloadErrorCode::connectionRefused) {
    out.actions << ExecutionBodyActionSpec{ExecutionBodyAction::openSettings, evText("support.openSettings"),
                                           QStringLiteral("transform"), false, false};
  }
  out.actions << evDelete();
}

QToolButton* evHeaderButton(const QString& objectName, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(objectName);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::StrongFocus);
  button->setFixedSize(36, 36);
  button->setIconSize(QSize(20, 20));
  return button;
}

}  // namespace

// The ids mostly repeat the enumerator names, except `remove`, whose id is "delete". The switch
// has no default, so a new enumerator needs a case here or it falls through to the empty string.
QString executionBodyActionId(ExecutionBodyAction action) {
  switch (action) {
    case ExecutionBodyAction::chooseOptions: return QStringLiteral("chooseOptions");
    case ExecutionBodyAction::cancel: return QStringLiteral("cancel");
    case ExecutionBodyAction::redownload: return QStringLiteral("redownload");
    case ExecutionBodyAction::signIn: return QStringLiteral("signIn");
    case ExecutionBodyAction::retry: return QStringLiteral("retry");
    case ExecutionBodyAction::openSettings: return QStringLiteral("openSettings");
    case ExecutionBodyAction::remove: return QStringLiteral("delete");
  }
  return {};
}

ExecutionBodyContent executionBodyContent(const SourceExecutionItemView& model, const ExecutionBodyFacts& facts) {
  ExecutionBodyContent out;
  // Set before the branches because it is the same for all three kinds. `platform` and
  // `platformLabel` are filled by the failed branch alone and keep their defaults otherwise.
  out.thumbnail = model.thumbnail();
  if (model.isFailure()) {
    out.kind = ExecutionBodyKind::failed;
    evFailed(out, model, facts);
  } else if (model.session().state == PlaylistExecutionState::cancelled) {
    out.kind = ExecutionBodyKind::cancelled;
    evCancelled(out, model);
  } else {
    out.kind = ExecutionBodyKind::pending;
    evPending(out, model);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

RightPanelExecutionItemView::RightPanelExecutionItemView(const navigation::RightPanelState& state,
                                                         RightPanelExecutionItemViewDependencies dependencies,
                                                         QWidget* parent)
    : RightPanelItemBody(parent), deps_(std::move(dependencies)) {
  setObjectName(QStringLiteral("right_panel_execution_item_view"));
  // `handed_.id` is the identity of this view for its whole life: the streams, the sign-in key and
  // the check in `leave` all compare against it.
  if (state.execution) handed_ = PlaylistExecutionSession::fromRow(*state.execution);
  if (state.executionActions) actions_ = *state.executionActions;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  buildHeader();
  column->addWidget(header_);

  auto* body = new QWidget(this);
  pages_ = new QStackedLayout(body);
  scroll_ = new QScrollArea(body);
  scroll_->setObjectName(QStringLiteral("right_panel_execution_scroll"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrollContent_ = new QWidget;
  scrollContent_->setObjectName(QStringLiteral("right_panel_execution_content"));
  auto* content = new QVBoxLayout(scrollContent_);
  content->setContentsMargins(20, 12, 20, 24);
  content->setSpacing(12);
  // The stretch takes the spare height, which keeps the card at the top; `showCard` inserts the
  // card at index 0, above it.
  content->addStretch(1);
  scroll_->setWidget(scrollContent_);
  // These two calls must come after `setWidget`, which turns background filling on for the widget
  // it is given. Made earlier, the call for the content would be undone.
  scroll_->viewport()->setAutoFillBackground(false);
  scrollContent_->setAutoFillBackground(false);
  empty_ = new QWidget(body);
  pages_->addWidget(scroll_);
  pages_->addWidget(empty_);
  column->addWidget(body, 1);

  if (deps_.downloads) {
    connect(deps_.downloads.get(), &DownloadsNotifier::changed, this, &RightPanelExecutionItemView::refresh);
  }
  // The streams start once header, pages and scroll content exist, because an emission calls
  // `refresh`, which draws into them.
  startWatches();
  // Shows the handed-in execution at once if the streams have not emitted yet.
  refresh();
}

RightPanelExecutionItemView::~RightPanelExecutionItemView() {
  // The streams stop before the widgets they draw into go.
  sessionsWatch_.reset();
  summariesWatch_.reset();
}

// Follows the session list and the summaries separately. Each callback stores its part and calls
// `refresh`, so either may arrive first, and each holds a guarded pointer since it can fire
// without knowing whether the view still lives.
void RightPanelExecutionItemView::startWatches() {
  QPointer<RightPanelExecutionItemView> self(this);
  if (deps_.watchSessions) {
    sessionsWatch_ =
        std::make_unique<executions::PlaylistExecutionWatch<QList<PlaylistExecutionSession>>>(deps_.watchSessions());
    sessionsWatch_->start([self](const core::Result<QList<PlaylistExecutionSession>>& sessions) {
      // A failed read keeps what was known.
      if (!self || sessions.isFailure()) return;
      // From here on a missing session means that the execution is gone, and no longer that
      // nothing has been read. The mark is set even for an empty list.
      self->sessionsLoaded_ = true;
      // Cleared before the search so that a list without the id leaves it empty; keeping the old
      // value would hide the disappearance from `refresh`.
      self->current_.reset();
      for (const PlaylistExecutionSession& session : sessions.dataOrThrow()) {
        if (session.id == self->handed_.id) {
          self->current_ = session;
          break;
        }
      }
      self->refresh();
    });
  }
  if (deps_.watchSummaries) {
    summariesWatch_ =
        std::make_unique<executions::PlaylistExecutionWatch<QHash<QString, PlaylistExecutionHistorySummary>>>(
            deps_.watchSummaries());
    summariesWatch_->start([self](const core::Result<QHash<QString, PlaylistExecutionHistorySummary>>& summaries) {
      if (!self || summaries.isFailure()) return;
      const auto found = summaries.dataOrThrow().constFind(self->handed_.id);
      if (found == summaries.dataOrThrow().constEnd()) {
        // An execution without an entry loses the summary it had, so the card does not keep
        // showing outdated numbers.
        self->summary_.reset();
      } else {
        self->summary_ = *found;
      }
      self->refresh();
    });
  }
}

void RightPanelExecutionItemView::buildHeader() {
  header_ = new QWidget(this);
  header_->setObjectName(QStringLiteral("right_panel_item_header"));
  header_->setFixedHeight(kHeaderHeight);
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(8, 8, 12, 8);
  row->setSpacing(4);
  close_ = evHeaderButton(QStringLiteral("right_panel_close"), header_);
  title_ = new QLabel(header_);
  title_->setObjectName(QStringLiteral("right_panel_item_title"));
  // Titles are shown literally; with automatic detection, a title containing markup would be
  // rendered as rich text.
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(theme::AppTypography::font(theme::AppTypography::sectionHeader()));
  // The ignored width policy keeps a long title from widening the panel. The label takes the width
  // it is given and the text is shortened to fit it.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // A resize of the label alone has to shorten the title again, which `eventFilter` does.
  title_->installEventFilter(this);
  row->addWidget(close_);
  row->addWidget(title_, 1);
  connect(close_, &QToolButton::clicked, this, [this] {
    if (deps_.panel) deps_.panel->showQuickStart();
  });
  const QString closeText = evText("common.close");
  close_->setToolTip(closeText);
  close_->setAccessibleName(closeText);
  restyleHeader();
}

// The colour is baked into the icon's pixels and the style sheet, so neither follows a theme
// change by itself; `changeEvent` calls this again.
void RightPanelExecutionItemView::restyleHeader() {
  const QColor text = QColor::fromRgba(theme::AppColors::roles().text);
  close_->setIcon(materialIcon(QStringLiteral("close"), text, 20));
  title_->setStyleSheet(QStringLiteral("color: %1;").arg(text.name()));
}

// Shortens from `fullTitle_`, never from the shown text, so widening the panel brings the cut part
// back. The floor of 40 pixels covers a label not yet laid out: at width 0 the text is fitted to
// 40, at 200 to 200.
void RightPanelExecutionItemView::elideTitle() {
  title_->setText(title_->fontMetrics().elidedText(fullTitle_, Qt::ElideRight, std::max(40, title_->width())));
}

bool RightPanelExecutionItemView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == title_ && event->type() == QEvent::Resize) elideTitle();
  // The resize is only observed, not consumed; the label still handles it.
  return RightPanelItemBody::eventFilter(watched, event);
}

void RightPanelExecutionItemView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) restyleHeader();
  if (event->type() == QEvent::LanguageChange) {
    const QString closeText = evText("common.close");
    close_->setToolTip(closeText);
    close_->setAccessibleName(closeText);
    // The card's texts were translated when it was built, so it has to be rebuilt. With nothing
    // shown there is nothing to translate.
    if (shown_) refresh();
  }
  RightPanelItemBody::changeEvent(event);
}

void RightPanelExecutionItemView::setPanelState(const navigation::RightPanelState& state) {
  // The same execution again: its record and the operations as the home screen binds them now.
  if (state.execution && state.execution->id == handed_.id)
    handed_ = PlaylistExecutionSession::fromRow(*state.execution);
  // Replaces the whole set of operations, so a later press runs the new ones; an operation already
  // running keeps its own copy.
  if (state.executionActions) actions_ = *state.executionActions;
  refresh();
}

// Decides what the view shows, in a fixed order: already leaving, execution gone, download
// present, and only then the card. Each of the first three ends with the empty page.
void RightPanelExecutionItemView::refresh() {
  if (leaving_) {
    showNothing();
    return;
  }
  // Both conditions are needed. Before the first emission `current_` is empty too, and without the
  // flag the view would leave as soon as it was built.
  if (sessionsLoaded_ && !current_) {
    // Gone from the executions: back to quick start.
    leave([](navigation::RightPanelNotifier& panel) { panel.showQuickStart(); });
    showNothing();
    return;
  }
  // The live session wins over the handed-in one, which serves only until the stream has
  // delivered.
  const PlaylistExecutionSession& execution = current_ ? *current_ : handed_;
  if (deps_.downloads) {
    const QString group = execution.downloadGroupId();
    for (const DownloadEntity& download : deps_.downloads->state().downloads) {
      // The first download of the group is enough, as this view stands for an execution with a
      // single item.
      if (download.playlistId != group) continue;
      // The execution has its download: the panel shows that one from now on, without playing it.
      leave([download](navigation::RightPanelNotifier& panel) { panel.showDetail(download, false); });
      showNothing();
      return;
    }
  }
  shown_ = execution;
  showCard(SourceExecutionItemView(execution, summary_));
}

// Clears the record and the kind along with the card, so the accessors report nothing while the
// view is on its way out. The pointer is nulled because `showCard` uses it to tell whether a card
// exists.
void RightPanelExecutionItemView::showNothing() {
  shown_.reset();
  kind_.reset();
  delete card_;
  card_ = nullptr;
  pages_->setCurrentWidget(empty_);
}

void RightPanelExecutionItemView::showCard(const SourceExecutionItemView& model) {
  fullTitle_ = model.title();
  title_->setToolTip(fullTitle_);
  elideTitle();

  ExecutionBodyFacts facts;
  if (deps_.downloads) facts.signInAvailable = LoginRetryCoordinator::of(*deps_.downloads).signInAvailable();
  const ExecutionBodyContent content = executionBodyContent(model, facts);
  kind_ = content.kind;
  StatusCardContent card;
  card.iconName = content.iconName;
  card.iconColour = statusIconColour(content.iconRole);
  card.title = content.title;
  card.subtitle = content.subtitle;
  card.thumbnail = content.thumbnail;
  // Copied into the button closures, so that a sign-in uses the link of the card that was pressed
  // even if the execution changes afterwards.
  const QString sourceUrl = model.sourceUrl();
  QPointer<RightPanelExecutionItemView> self(this);
  for (const ExecutionBodyActionSpec& spec : content.actions) {
    StatusCardAction action;
    action.id = executionBodyActionId(spec.action);
    action.iconName = spec.iconName;
    action.label = spec.label;
    action.primary = spec.primary;
    action.destructive = spec.destructive;
    action.run = [self, which = spec.action, sourceUrl] {
      if (self) self->press(which, sourceUrl);
    };
    card.actions << action;
  }
  // An existing card is updated in place, so the frequent refreshes do not tear down and recreate
  // the widget.
  if (card_) {
    card_->setContent(card);
  } else {
    card_ = new StatusCard(card, scrollContent_);
    static_cast<QVBoxLayout*>(scrollContent_->layout())->insertWidget(0, card_);
  }
  pages_->setCurrentWidget(scroll_);
}

// Schedules the one hand-over of this view. The first caller wins and `leaving_` is never cleared:
// if a download was found and the execution then disappears, the panel still goes to the download.
void RightPanelExecutionItemView::leave(std::function<void(navigation::RightPanelNotifier&)> step) {
  if (leaving_) return;
  leaving_ = true;
  // After the current frame; `this` as context: nothing runs once the view is gone.
  QTimer::singleShot(0, this, [this, step = std::move(step)] {
    if (!deps_.panel) return;
    // Only while the panel still shows this execution.
    if (deps_.panel->state().executionId() == handed_.id) step(*deps_.panel);
  });
}

// Starts the action without waiting for it. The three retry-like buttons run the same operation
// and differ only in wording.
void RightPanelExecutionItemView::press(ExecutionBodyAction action, const QString& sourceUrl) {
  switch (action) {
    case ExecutionBodyAction::chooseOptions:
    case ExecutionBodyAction::redownload:
    case ExecutionBodyAction::retry: core::runDetached(run(actions_.retry), kExecutionViewTag); break;
    case ExecutionBodyAction::cancel: core::runDetached(run(actions_.cancel), kExecutionViewTag); break;
    case ExecutionBodyAction::remove: core::runDetached(remove(), kExecutionViewTag); break;
    case ExecutionBodyAction::signIn: core::runDetached(signInAndRetry(sourceUrl), kExecutionViewTag); break;
    case ExecutionBodyAction::openSettings:
      if (deps_.openNetworkSettings) deps_.openNetworkSettings();
      break;
  }
}

// Runs one operation at a time; a press during another one is dropped, not queued. The operation
// is taken by value so that its captures live in the coroutine's frame across suspensions. The
// view may be destroyed during the wait, so afterwards only the guarded pointer is used.
QCoro::Task<void> RightPanelExecutionItemView::run(std::function<QCoro::Task<void>()> operation) {
  if (busy_ || !operation) co_return;
  busy_ = true;
  QPointer<RightPanelExecutionItemView> self(this);
  try {
    co_await operation();
  } catch (...) {
    // Without this a failed operation would leave `busy_` set and the buttons dead. The exception
    // then goes on to the caller.
    if (self) self->busy_ = false;
    throw;
  }
  if (self) self->busy_ = false;
}

QCoro::Task<void> RightPanelExecutionItemView::remove() {
  if (busy_) co_return;
  // Never cleared: the panel closes first and this view goes with it.
  busy_ = true;
  // Operation and panel are copied to locals first, because returning to quick start may destroy
  // this view; after that call no member is read.
  const std::function<QCoro::Task<void>()> operation = actions_.remove;
  const QPointer<navigation::RightPanelNotifier> panel = deps_.panel;
  if (panel) panel->showQuickStart();
  if (operation) co_await operation();
}

// Signs in for the link's platform and then retries the failed items. The link is taken by value
// because the coroutine outlives the press that started it.
QCoro::Task<void> RightPanelExecutionItemView::signInAndRetry(QString sourceUrl) {
  if (!deps_.downloads) co_return;
  // The retry of the failed items as the actions stand at the press.
  const std::function<QCoro::Task<void>()> retryFailed = actions_.retryFailed;
  QPointer<RightPanelExecutionItemView> self(this);
  std::function<QCoro::Task<void>()> step = [self, retryFailed]() -> QCoro::Task<void> {
    if (self && retryFailed) co_await retryFailed();
  };
  // A shared copy keeps the notifier alive while the dialog is open, even if the view and its
  // dependencies go meanwhile.
  const std::shared_ptr<DownloadsNotifier> downloads = deps_.downloads;
  const QString key = executionLoginKey(handed_.id);
  // The flow detects the link's platform itself, as the card did.
  co_await run([downloads, self, step, key, sourceUrl]() -> QCoro::Task<void> {
    // Going through `run` keeps `busy_` set for as long as this flow is awaited, so the card's
    // other operations are refused meanwhile. The view is passed as a guarded pointer since it may
    // vanish before the flow ends.
    co_await LoginRetryCoordinator::of(*downloads)
        .showSourceLoginAndRetry(QPointer<QWidget>(self.data()), step, key, sourceUrl);
  });
}

}  // namespace app::downloads
