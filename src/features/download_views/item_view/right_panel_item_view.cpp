/*
 * Draws the body of the right panel for one download or for a single-item execution, both built
 * from the same header strip and the same stack of pages. Notifier signals, watches, ticker ticks
 * and new panel states lead to a refresh(), which works out the body again from the newest record
 * known. For a download it lays the live row, the waiting state and the progress numbers over the
 * handed record, then routes to a player or a status card. For an execution it draws a card until
 * a download of its group appears or the execution is gone, and then leaves the panel. Card
 * buttons call injected operations, mostly as detached coroutines, so the code guards against the
 * view being destroyed meanwhile.
 */
#include "features/download_views/item_view/right_panel_item_view.h"

#include "features/download_views/item_view/right_panel_execution_item_view.h"

#include "core/files/file_utils.h"
#include "core/l10n/localization_layer.h"
#include "core/platform/platform_detector.h"
#include "core/utils/formatters.h"
#include "core/utils/detached_task.h"
#include "features/download_views/item_view/download_login_retry.h"
#include "features/download_views/item_view/status_card.h"
#include "features/download_views/list/download_action_icons.h"
#include "features/download_views/public/list/download_deletion.h"
#include "features/download_views/list/download_display_icons.h"
#include "features/download_views/list/download_display.h"
#include "features/download_views/public/list/download_list_helpers.h"
#include "features/download_views/public/list/execution_projection.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/records/download_failure_text.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "features/player/public/playback_session.h"
#include "features/player/public/ui/player_embed_body.h"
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

#include <tuple>
#include <utility>

namespace app::download_views {

namespace {

// Takes a pointer to member, so the colour is looked up at each call and not kept; restyle()
// depends on this to follow a palette change.
QColor ivRole(QRgb theme::AppSemanticColors::*member) { return QColor::fromRgba(theme::AppColors::roles().*member); }

// Makes the bare button only: the icon comes from restyle() and the texts from applyTexts(),
// because both have to be set again when palette or language change.
QToolButton* ivHeaderButton(const QString& objectName, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(objectName);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::StrongFocus);
  button->setFixedSize(36, 36);
  button->setIconSize(QSize(20, 20));
  return button;
}

// The panel's scrolling body: a frameless vertical scroll over a column that keeps its cards at the top.
std::pair<QScrollArea*, QWidget*> panelScroll(QWidget* body, const QString& scrollName, const QString& contentName) {
  auto* scroll = new QScrollArea(body);
  scroll->setObjectName(scrollName);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Made without a parent; setWidget() below gives it to the scroll area, which then owns it.
  auto* content = new QWidget;
  content->setObjectName(contentName);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 12, 20, 24);
  column->setSpacing(12);
  // This stretch takes the spare height and stays last. Cards are therefore inserted by index in
  // front of it; a plain addWidget() would put them beneath the gap.
  column->addStretch(1);
  scroll->setWidget(content);
  scroll->viewport()->setAutoFillBackground(false);
  // Has to come after setWidget(), which turns background filling on for the widget it receives.
  content->setAutoFillBackground(false);
  return {scroll, content};
}

// Linear search giving a pointer into the caller's list, or null if no row has the id. The pointer
// is good only while that list is unchanged, so refresh() copies the record straight away.
const downloads::DownloadEntity* ivFind(const QList<downloads::DownloadEntity>& downloads, qint64 id) {
  for (const downloads::DownloadEntity& d : downloads) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

// The status card of a body's content; each action runs `run` with what it stands for.
StatusCardContent ivCardContent(const StatusBodyContent& content, const std::function<void(StatusBodyAction)>& run) {
  StatusCardContent out;
  out.iconName = content.iconName;
  out.iconColour = statusIconColour(content.iconRole);
  out.title = content.title;
  out.subtitle = content.subtitle;
  out.thumbnail = content.thumbnail;
  out.fallbackThumbnail = content.fallbackThumbnail;
  out.progress = content.progress;
  out.alwaysShowProgress = content.alwaysShowProgress;
  for (const StatusBodyActionSpec& spec : content.actions) {
    StatusCardAction action;
    action.id = statusBodyActionId(spec.action);
    action.iconName = spec.iconName;
    action.label = spec.label;
    action.primary = spec.primary;
    action.destructive = spec.destructive;
    // The action is captured by value because spec refers to an element of content, which need not
    // exist any more when the button is pressed.
    action.run = [run, which = spec.action] { run(which); };
    out.actions << action;
  }
  return out;
}

}  // namespace

// ---- the header strip and the body pages both item views share ----

ItemPanelHeader::ItemPanelHeader(QWidget* owner, bool withPlayerButtons) : QObject(owner) {
  // The strip is a child of the owner, as this object is, so Qt's parent tree frees both. The
  // views still have to put it into their own column.
  strip_ = new QWidget(owner);
  strip_->setObjectName(QStringLiteral("right_panel_item_header"));
  strip_->setFixedHeight(kHeight);
  auto* row = new QHBoxLayout(strip_);
  row->setContentsMargins(8, 8, 12, 8);
  row->setSpacing(4);
  close_ = ivHeaderButton(QStringLiteral("right_panel_close"), strip_);
  // A header without player buttons makes neither of them, which is why the methods below test
  // both pointers before using them.
  if (withPlayerButtons) {
    fullscreen_ = ivHeaderButton(QStringLiteral("right_panel_fullscreen"), strip_);
    mini_ = ivHeaderButton(QStringLiteral("right_panel_mini_player"), strip_);
  }
  // Can run before the title label exists, since it touches the buttons alone; restyle() colours
  // the label too and so has to wait until the end.
  applyTexts();
  title_ = new QLabel(strip_);
  title_->setObjectName(QStringLiteral("right_panel_item_title"));
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(theme::AppTypography::font(theme::AppTypography::sectionHeader()));
  // With an ignored width the label may become narrower than its text, so a long title cannot
  // force the panel wider. elide() then cuts the text to the width that is left.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  title_->installEventFilter(this);
  row->addWidget(close_);
  if (withPlayerButtons) {
    row->addWidget(fullscreen_);
    row->addWidget(mini_);
  }
  row->addWidget(title_, 1);
  // While the title is visible its stretch factor takes the spare width. When it is hidden this
  // spacer takes over and keeps the fixed-size buttons next to the close button.
  if (withPlayerButtons) row->addStretch(0);
  restyle();
}

// Gives the uncut text and not the elided one on the label, and an empty string while the title is
// hidden.
QString ItemPanelHeader::title() const { return showsTitle() ? fullTitle_ : QString(); }

// isVisibleTo() tells whether the label would show if the strip did, so the answer also holds
// while the panel itself is not on screen.
bool ItemPanelHeader::showsTitle() const { return title_->isVisibleTo(strip_); }

bool ItemPanelHeader::showsPlayerButtons() const {
  return fullscreen_ && mini_ && fullscreen_->isVisibleTo(strip_) && mini_->isVisibleTo(strip_);
}

void ItemPanelHeader::setTitle(const QString& title) {
  // The tooltip is compared as well because clear() empties fullTitle_ alone. After title "A" and
  // a clear(), setTitle("") finds equal titles but a tooltip of "A", and so still resets it.
  if (fullTitle_ != title || title_->toolTip() != title) {
    fullTitle_ = title;
    title_->setToolTip(title);
  }
  // Runs even for an unchanged title, as the label's width may differ from the last time.
  elide();
}

void ItemPanelHeader::setTitleVisible(bool visible) { title_->setVisible(visible); }

void ItemPanelHeader::setPlayerButtonsVisible(bool fullscreen, bool mini) {
  if (fullscreen_) fullscreen_->setVisible(fullscreen);
  if (mini_) mini_->setVisible(mini);
}

// Empties the label directly instead of going through elide(), and hides the player buttons; the
// close button stays, so an empty panel can still be closed.
void ItemPanelHeader::clear() {
  title_->clear();
  fullTitle_.clear();
  setPlayerButtonsVisible(false, false);
}

// The icons are drawn in a fixed colour, so they do not follow the palette by themselves and are
// made anew here. Call it after each palette or style change.
void ItemPanelHeader::restyle() {
  const QColor text = ivRole(&theme::AppSemanticColors::text);
  close_->setIcon(materialIcon(QStringLiteral("close"), text, 20));
  if (fullscreen_) fullscreen_->setIcon(materialIcon(QStringLiteral("open_in_browser"), text, 20));
  if (mini_) mini_->setIcon(materialIcon(QStringLiteral("queue_play_next"), text, 20));
  title_->setStyleSheet(QStringLiteral("color: %1;").arg(text.name()));
}

void ItemPanelHeader::applyTexts() {
  // The buttons carry icons without text, so the same translation serves as tooltip and as
  // accessible name. A null button, as in a header without player buttons, is skipped.
  const auto name = [](QToolButton* button, const char* key) {
    if (!button) return;
    const QString text = l10n::translate(QString::fromLatin1(key));
    button->setToolTip(text);
    button->setAccessibleName(text);
  };
  name(close_, "common.close");
  name(fullscreen_, "rightPanel.tooltipFullscreen");
  name(mini_, "player.openMiniPlayer");
}

void ItemPanelHeader::elide() {
  // The floor of 40 pixels covers a label that has no real width yet: at width 0 the text is cut
  // for max(40, 0) = 40, at width 200 for 200. The label ignores its text's width, so setting the
  // text does not change the width it was cut for.
  title_->setText(title_->fontMetrics().elidedText(fullTitle_, Qt::ElideRight, std::max(40, title_->width())));
}

bool ItemPanelHeader::eventFilter(QObject* watched, QEvent* event) {
  // The header lays the title out after the record came: cut it again at its new width.
  if (watched == title_ && event->type() == QEvent::Resize) elide();
  // The event is only observed: passing it on to the base class lets the label handle its own
  // resize.
  return QObject::eventFilter(watched, event);
}

ItemPanelPages::ItemPanelPages(QWidget* body, const QString& scrollName, const QString& contentName,
                               bool withPlayerPage) {
  // The stacked layout is installed on body and the pages are children of body, so they are freed
  // with that widget and not by this object.
  pages_ = new QStackedLayout(body);
  std::tie(scroll_, content_) = panelScroll(body, scrollName, contentName);
  if (withPlayerPage) {
    playerPage_ = new QWidget(body);
    auto* playerColumn = new QVBoxLayout(playerPage_);
    playerColumn->setContentsMargins(0, 0, 0, 0);
  }
  empty_ = new QWidget(body);
  // The first page added to a stacked layout becomes the current one, so the scroll page is in
  // front until one of the show methods switches.
  pages_->addWidget(scroll_);
  if (playerPage_) pages_->addWidget(playerPage_);
  pages_->addWidget(empty_);
}

// Reuses an existing card by giving it new content, so frequent refreshes, such as those from
// progress, do not rebuild the widget.
void ItemPanelPages::showCard(const StatusCardContent& content) {
  if (card_) {
    card_->setContent(content);
  } else {
    card_ = new StatusCard(content, content_);
    // Index 0 puts the card above both the widget below it and the trailing stretch. The cast
    // holds because panelScroll() gave the content a QVBoxLayout.
    static_cast<QVBoxLayout*>(content_->layout())->insertWidget(0, card_);
  }
  pages_->setCurrentWidget(scroll_);
}

// Removes the widget below the card together with the card. The pointer is set to null so that the
// next showCard() builds a new card.
void ItemPanelPages::dropCard() {
  setBelowCard(nullptr);
  delete card_;
  card_ = nullptr;
}

// Takes ownership of the widget; null just removes the present one. The held widget is deleted
// first, so a caller must not pass that same widget in again.
void ItemPanelPages::setBelowCard(QWidget* widget) {
  delete belowCard_;
  belowCard_ = widget;
  if (!widget) return;
  widget->setParent(content_);
  auto* column = static_cast<QVBoxLayout*>(content_->layout());
  // With a card at index 0 the widget goes to index 1, before the stretch. Without a card it goes
  // to 0, and a card inserted later at 0 still ends up above it.
  column->insertWidget(card_ ? column->indexOf(card_) + 1 : 0, widget);
}

void ItemPanelPages::showPlayerPage() {
  if (playerPage_) pages_->setCurrentWidget(playerPage_);
}

void ItemPanelPages::showEmpty() { pages_->setCurrentWidget(empty_); }

// ---------------------------------------------------------------------------------------------

RightPanelItemView::RightPanelItemView(const navigation::RightPanelState& state,
                                       RightPanelItemViewDependencies dependencies, bool panelVisible, QWidget* parent)
    : RightPanelItemBody(parent), deps_(std::move(dependencies)), panelVisible_(panelVisible) {
  setObjectName(QStringLiteral("right_panel_item_view"));
  // Kept as a copy. Its id decides which signals concern this view, and the record itself is what
  // gets shown while the list has no row for it.
  if (state.download) handed_ = *state.download->record;
  autoPlay_ = state.autoPlay;
  playRequest_ = state.playRequest;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  header_ = new ItemPanelHeader(this, true);
  column->addWidget(header_->widget());
  connect(header_->closeButton(), &QToolButton::clicked, this, [this] {
    if (deps_.panel) deps_.panel->showQuickStart();
  });
  connect(header_->fullscreenButton(), &QToolButton::clicked, this, [this] {
    // The player is looked up at the click and not when connecting, since refreshes create and
    // delete it during the view's life.
    if (player::PlayerEmbedBody* body = embed())
      core::runDetached(body->expandFullscreen(), QStringLiteral("[RightPanel]"));
  });
  connect(header_->miniPlayerButton(), &QToolButton::clicked, this, [this] {
    if (player::PlayerEmbedBody* body = embed())
      core::runDetached(body->moveToResponsivePiP(), QStringLiteral("[RightPanel]"));
  });

  auto* body = new QWidget(this);
  pages_ = std::make_unique<ItemPanelPages>(body, QStringLiteral("right_panel_item_scroll"),
                                            QStringLiteral("right_panel_item_content"), true);
  column->addWidget(body, 1);

  // Has to exist before the first refresh(), which sets its rows on the way to a card as well as
  // to a player.
  ticker_ = new ProcessingTicker(deps_.tickerTimers, deps_.clock, this);
  connect(ticker_, &ProcessingTicker::ticked, this, [this](const QSet<qint64>& ids, const QDateTime&) {
    if (ids.contains(handed_.id)) refresh();
  });
  if (deps_.downloads) connect(deps_.downloads.get(), &downloads::DownloadsNotifier::changed, this, &RightPanelItemView::refresh);
  if (deps_.failureAdvice.watch) {
    // Guards the callback handed to outside code, which may still hold it when this view has been
    // destroyed.
    QPointer<RightPanelItemView> self(this);
    deps_.failureAdvice.watch(this, [self] {
      // Only a failed card shows advice.
      if (self && self->route_ && self->route_->status == StatusBodyKind::failed) self->refresh();
    });
  }
  if (deps_.progress) {
    connect(deps_.progress.get(), &downloads::DownloadProgressRegistry::changed, this, [this](const QSet<qint64>& ids) {
      // The registry reports ids in sets; progress of other downloads must not redraw this panel.
      if (ids.contains(handed_.id)) refresh();
    });
  }
  if (deps_.session) {
    // Only this download's ownership matters here.
    connect(deps_.session.data(), &player::PlaybackSurfaceSessionNotifier::changed, this,
            [this](const player::PlaybackSurfaceSession&, const player::PlaybackSurfaceSession& next) {
              // ownsPlayback_ is what the last refresh() drew, so a session change is acted on
              // only when ownership differs from it.
              const bool owns = next.owns(player::PlaybackSurfaceKind::rightPanel, handed_.id);
              if (owns != ownsPlayback_) refresh();
            });
  }
  if (deps_.downloads) {
    // showStatus() asks this coordinator whether signing in can be offered, so a change of its
    // active keys has to redraw the card.
    connect(&LoginRetryCoordinator::of(*deps_.downloads), &LoginRetryCoordinator::activeKeysChanged, this,
            &RightPanelItemView::refresh);
  }
  // Comes last because it reaches the header, the pages and the ticker, all made above.
  refresh();
}

RightPanelItemView::~RightPanelItemView() = default;

void RightPanelItemView::changeEvent(QEvent* event) {
  // Colours need only a restyle of the header, whereas a new language also needs the card's texts
  // built again below.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) header_->restyle();
  // The status card's texts come from the record's state in the new language.
  if (event->type() == QEvent::LanguageChange) {
    header_->applyTexts();
    // shown_ is empty once the row has gone, and then there is no card to translate.
    if (shown_) refresh();
  }
  RightPanelItemBody::changeEvent(event);
}

// Null both when there is no player and when the factory made some other kind of body; callers
// treat the two cases alike.
player::PlayerEmbedBody* RightPanelItemView::embed() const { return qobject_cast<player::PlayerEmbedBody*>(player_); }

void RightPanelItemView::setPanelState(const navigation::RightPanelState& state) {
  if (state.download) {
    // For another download the search starts over. With the old flag still set, a new row that is
    // not listed yet would be taken for a deleted one and the panel would close.
    if (state.download->id != handed_.id) seenInList_ = false;
    handed_ = *state.download->record;
  }
  // Has to be worked out before the two members are overwritten, or the old and new requests would
  // always compare equal.
  const bool replay = state.playRequest != playRequest_ || state.autoPlay != autoPlay_;
  autoPlay_ = state.autoPlay;
  playRequest_ = state.playRequest;
  refresh();
  // Comes after refresh(), which may have created or deleted the player. The player gets the
  // record as refresh() resolved it, with live status and progress, instead of the one in the
  // passed state.
  if (replay && player_ && shown_) {
    navigation::RightPanelState next = state;
    next.download = *shown_;
    player_->setPanelState(next);
  }
}

void RightPanelItemView::setPanelVisible(bool visible) {
  // Remembered even without a player, because showPlayer() hands the value to one it creates
  // later.
  panelVisible_ = visible;
  if (player_) player_->setPanelVisible(visible);
}

// Builds the record in layers, each overriding the one before: handed copy, live row, waiting
// state, progress numbers. Header and body are then drawn from the result, so a new source of data
// belongs before the header part.
void RightPanelItemView::refresh() {
  const downloads::DownloadsState* state = deps_.downloads ? &deps_.downloads->state() : nullptr;
  downloads::DownloadEntity record = handed_;
  if (state) {
    if (const downloads::DownloadEntity* live = ivFind(state->downloads, handed_.id)) {
      // Tells a row that is not listed yet from one that was deleted. Missing before it was ever
      // seen means the handed record is shown; missing after that means the panel closes.
      seenInList_ = true;
      record = *live;
    } else if (seenInList_) {
      closeDeletedRow();
      showNothing();
      return;
    }
  }
  // A record whose resume or retry waits for a slot is shown as queued.
  record = displayedDownload(record, state && state->waitingForSlotIds.contains(record.id));
  // Only bytes and speed come from the registry; the status stays that of the record, so a late
  // snapshot cannot change which body is chosen.
  if (deps_.progress) {
    const std::optional<downloads::ports::DownloadProgressSnapshot> snapshot = deps_.progress->snapshotFor(record.id);
    if (snapshot && snapshot->id == record.id) {
      record.downloadedBytes = snapshot->downloadedBytes;
      record.totalBytes = snapshot->totalBytes;
      record.speed = snapshot->speed;
    }
  }
  // Without a downloads notifier nothing is known about missing files, and the file counts as
  // present.
  const bool fileMissing = state && state->isFileMissing(record.id);
  const bool playableVideo =
      record.status == downloads::DownloadStatus::completed && !fileMissing && core::FileUtils::isVideoFile(record.filename);
  // Ownership counts only for a completed video whose file is there. A download in any other state
  // therefore shows no player buttons, even if the session still names it.
  ownsPlayback_ = playableVideo && deps_.session &&
                  deps_.session->state().owns(player::PlaybackSurfaceKind::rightPanel, record.id);
  // An absent title and an empty one both fall back to the file name.
  const QString title = record.title && !record.title->isEmpty() ? *record.title : record.filename;

  // Header: close, then the player's buttons while the panel owns playback, else the title for
  // anything but a playable video.
  // A hand-off is offered only where a surface exists to take the player.
  player::PlayerEmbedBody* body = embed();
  // body is the player from before this refresh. When there is none yet, ownership alone decides;
  // once there is one, it must also be able to expand or minimize.
  header_->setPlayerButtonsVisible(ownsPlayback_ && (!body || body->canExpand()),
                                   ownsPlayback_ && (!body || body->canMinimize()));
  // Ownership implies a playable video, so the title shows exactly when the record is not one: a
  // completed clip hides it, a failed download or one with a missing file shows it.
  header_->setTitleVisible(!ownsPlayback_ && !playableVideo);
  header_->setTitle(title);

  ItemBodyRoute route = routeItemBody(record, fileMissing);
  // Set before the routing and kept for setPanelState(), which passes this resolved record on to
  // the player.
  shown_ = record;
  if (route.isPlayer()) {
    showPlayer(record);
    // No player could be made (the file went since the last scan): the missing-file card.
    if (!player_) route = ItemBodyRoute{StatusBodyKind::missingFile};
  }
  // Stored after the fallback above, so it names the body really drawn. The advice callback reads
  // it to see whether a failed card is up.
  route_ = route;
  if (route.status) showStatus(*route.status, record);
}

// Empties the view while it waits to be replaced. Clearing shown_ also stops language changes from
// refreshing and setPanelState() from passing a record to a player.
void RightPanelItemView::showNothing() {
  shown_.reset();
  route_.reset();
  syncTicker(std::nullopt);
  pages_->dropCard();
  delete player_;
  player_ = nullptr;
  header_->clear();
  pages_->showEmpty();
}

void RightPanelItemView::closeDeletedRow() {
  // Several refreshes may find the row gone before the timer fires; the flag lets just one close
  // be queued.
  if (closeScheduled_) return;
  closeScheduled_ = true;
  // After the current frame; `this` as context: nothing runs once the view is gone.
  QTimer::singleShot(0, this, [this] {
    closeScheduled_ = false;
    if (!deps_.panel) return;
    // The panel may have moved to another download in the meantime, and that one must not be
    // closed.
    if (deps_.panel->state().downloadId() == handed_.id) deps_.panel->showQuickStart();
  });
}

void RightPanelItemView::showPlayer(const downloads::DownloadEntity& shown) {
  syncTicker(std::nullopt);
  pages_->dropCard();
  // An existing player is kept, so the many refreshes do not rebuild it. Without a factory, or if
  // it returns null, player_ stays null and refresh() turns to the missing-file card.
  if (!player_ && deps_.playerBody) {
    navigation::RightPanelState state;
    state.mode = navigation::RightPanelMode::detail;
    state.download = shown;
    state.autoPlay = autoPlay_;
    state.playRequest = playRequest_;
    player_ = deps_.playerBody(state, pages_->playerPage());
    if (player_) {
      // Adding it to the layout also places it on the player page, next to the visibility that was
      // remembered before it existed.
      pages_->playerPage()->layout()->addWidget(player_);
      player_->setPanelVisible(panelVisible_);
    }
  }
  if (player_) {
    // A page that has not been laid out can have height 0; the player is then told 1 and not 0.
    if (auto* body = embed()) body->setAvailableHeight(std::max(1, pages_->playerPage()->height()));
    pages_->showPlayerPage();
  }
}

void RightPanelItemView::showStatus(StatusBodyKind kind, const downloads::DownloadEntity& shown) {
  // Card and player exclude each other. Resetting the pointer makes showPlayer() create a new one
  // if the record becomes playable later.
  delete player_;
  player_ = nullptr;
  StatusBodyFacts facts;
  if (deps_.downloads) facts.signInAvailable = LoginRetryCoordinator::of(*deps_.downloads).signInAvailable();
  // YouTube pages get a recovery road of their own rather than the plain page.
  facts.browserAvailable = deps_.actions && deps_.actions->handOffs.openInBrowser &&
                           core::PlatformDetector::detectPlatform(shown.browserUrl()) != core::VideoPlatform::youtube;
  if (kind == StatusBodyKind::processing) {
    // Stays empty when there is no notifier or no known start, and processingStateOf() is given
    // that absence as it is.
    std::optional<QDateTime> started;
    if (deps_.downloads) started = deps_.downloads->statusFollowUp().postProcessStartedAt(shown.id);
    // No output-slot queue exists apart from the downloads' own slots here.
    facts.processing = processingStateOf(shown.id, false, started);
    // The time comes from the ticker, so the card's text and the ticks that redraw it follow one
    // clock.
    facts.now = ticker_->now();
  }
  // For every kind but processing this value is empty, so the same call also stops a ticker left
  // running by an earlier state.
  syncTicker(facts.processing);
  if (kind == StatusBodyKind::failed) {
    if (deps_.failureAdvice.adviceFor) facts.advice = deps_.failureAdvice.adviceFor(shown);
    facts.reportAvailable = deps_.actions && deps_.actions->handOffs.reportError;
  }
  const StatusBodyContent content = statusBodyContent(kind, shown, facts);
  // The action closure holds copies of the record and the content. A press thus acts on what the
  // card displayed, even if the list has changed since, and does nothing once the view is gone.
  QPointer<RightPanelItemView> self(this);
  const StatusCardContent card = ivCardContent(content, [self, shown, content](StatusBodyAction action) {
    if (self) self->runAction(action, shown, content);
  });
  ++redraws_;
  pages_->showCard(card);
  if (kind == StatusBodyKind::failed && deps_.failureHelp) {
    // Refreshes that leave id and updatedAt alone keep the help widget, along with whatever state
    // it holds. A record that fails again with a new updatedAt gets a new one.
    const std::pair<qint64, QDateTime> key{shown.id, shown.updatedAt};
    // The second test is needed because dropCard() removes the widget but leaves helpFor_ set:
    // after failed, player, failed with the same key, the help has to be made again.
    if (helpFor_ != key || !pages_->belowCard()) {
      helpFor_ = key;
      // The help is made without a parent, since setBelowCard() puts it into the column and owns
      // it from then on.
      pages_->setBelowCard(deps_.failureHelp(shown, nullptr));
    }
  } else if (pages_->belowCard()) {
    helpFor_.reset();
    pages_->setBelowCard(nullptr);
  }
}

QWidget* RightPanelItemView::failureHelp() const { return pages_->belowCard(); }

void RightPanelItemView::syncTicker(const std::optional<ProcessingState>& processing) {
  // Being in processing is not enough: the state itself says whether it has anything that changes
  // with time.
  const bool ticks = processing && processing->ticks();
  // An empty set leaves the ticker without rows. The id is the one the ticked handler looks for.
  ticker_->setTickingRows(ticks ? QSet<qint64>{handed_.id} : QSet<qint64>{});
}

void RightPanelItemView::runAction(StatusBodyAction action, const downloads::DownloadEntity& shown,
                                   const StatusBodyContent& content) {
  const DownloadActionContext context{this, deps_.actions};
  // Without services no action runs at all, not even those below that need none, such as opening
  // the settings.
  if (!context.services) return;
  const QString tag = QStringLiteral("[RightPanel]");
  const qint64 id = shown.id;
  // Copied out of the view because the delete dialog's callback can run when the view no longer
  // exists.
  QPointer<navigation::RightPanelNotifier> panel = deps_.panel;
  switch (action) {
    case StatusBodyAction::cancel: core::runDetached(cancelDownloadWithFeedback(context, id), tag); break;
    case StatusBodyAction::pause: core::runDetached(pauseDownloadWithFeedback(context, id), tag); break;
    case StatusBodyAction::resume: core::runDetached(resumeDownloadWithFeedback(context, id), tag); break;
    case StatusBodyAction::redownload:
    case StatusBodyAction::retry: {
      // A retry of a card that showed advice tells the advice, which learns from how it ends.
      RetryFeedbackOptions options;
      options.source = downloads::RetrySource::card;
      std::function<void(qint64)> refused;
      // A redownload never counts as following advice, nor does a retry without an advice id or an
      // error code; those run with no advice id and no refusal callback.
      if (action == StatusBodyAction::retry && content.adviceId && content.code) {
        options.adviceId = content.adviceId;
        // Told before the retry starts. If the retry is then not accepted, refused reports the
        // same download again below.
        if (deps_.failureAdvice.retried) deps_.failureAdvice.retried(shown, *content.adviceId);
        refused = deps_.failureAdvice.retryRefused;
      }
      // The values go in as parameters and not as captures. Parameters are copied into the
      // coroutine's frame, while captures would die with this temporary lambda at the first
      // suspension.
      core::runDetached(
          [](DownloadActionContext c, qint64 i, RetryFeedbackOptions o, std::function<void(qint64)> onRefused) -> QCoro::Task<void> {
            const bool accepted = co_await retryDownloadWithFeedback(std::move(c), i, std::move(o));
            if (!accepted && onRefused) onRefused(i);
          }(context, id, options, std::move(refused)),
          tag);
      break;
    }
    case StatusBodyAction::showMeHow:
      if (content.adviceId && deps_.failureAdvice.showMeHow) deps_.failureAdvice.showMeHow(*content.adviceId);
      break;
    case StatusBodyAction::reportError:
      if (context.services->handOffs.reportError) context.services->handOffs.reportError(this, shown);
      break;
    case StatusBodyAction::freeSpace: core::runDetached(freeDiskFullPartialsWithFeedback(context, id), tag); break;
    // Both actions open the same dialog; the panel returns to quick start through the callback and
    // not at the press.
    case StatusBodyAction::deleteRecord:
    case StatusBodyAction::removeFromList:
      showDownloadDeleteDialog(context, shown, {}, [panel] {
        if (panel) panel->showQuickStart();
      });
      break;
    case StatusBodyAction::recapture:
    case StatusBodyAction::missingFileRecover:
      core::runDetached(recoverMissingFileWithFeedback(context, shown), tag);
      break;
    case StatusBodyAction::signIn:
      if (deps_.downloads) {
        core::runDetached(LoginRetryCoordinator::of(*deps_.downloads)
                              .showDownloadLoginAndRetry(this, shown, content.platform, deps_.downloads),
                          tag);
      }
      break;
    // A failed YouTube record takes the recovery hand-off if it is set. Any other record, or a
    // missing recovery hand-off, opens the page itself, and with neither hand-off set nothing
    // happens.
    case StatusBodyAction::openBrowser:
      // A failed YouTube download is recovered from the page's own streams.
      if (context.services->handOffs.recoverYouTubeInBrowser && shown.status == downloads::DownloadStatus::failed &&
          core::PlatformDetector::detectPlatform(shown.browserUrl()) == core::VideoPlatform::youtube) {
        context.services->handOffs.recoverYouTubeInBrowser(shown);
      } else if (context.services->handOffs.openInBrowser) {
        core::runDetached(context.services->handOffs.openInBrowser(shown.browserUrl()), tag);
      }
      break;
    case StatusBodyAction::openSettings:
      if (deps_.openNetworkSettings) deps_.openNetworkSettings();
      break;
  }
}

}  // namespace app::download_views

// ---- the view of a single-item execution, which shares the header's look and the status card ----

namespace app::download_views {

using executions::PlaylistExecutionHistorySummary;
using executions::PlaylistExecutionSession;
using executions::PlaylistExecutionState;

namespace {

constexpr QLatin1String kExecutionViewTag{"[RightPanel]"};

QString evText(const char* key, const l10n::NamedArgs& named = {}, const QStringList& positional = {}) {
  return l10n::translate(QString::fromLatin1(key), named, positional);
}

// Shared by the cancelled and failed cards, which both end with it, so that the destructive choice
// comes last.
ExecutionBodyActionSpec evDelete() {
  return {ExecutionBodyAction::remove, evText("common.delete"), QStringLiteral("delete_outline"), false, true};
}

// Has three forms: a pending choice shows the status as title, a scheduled start shows the status
// and the time joined by a dot, and anything else shows the status alone as subtitle.
void evPending(ExecutionBodyContent& out, const SourceExecutionItemView& model) {
  const bool awaitingChoice = model.session().state == PlaylistExecutionState::awaitingChoice;
  out.iconRole = QStringLiteral("muted");
  out.iconName = materialIconName(DownloadIcon::hourglassEmptyRounded);
  const QString status = model.statusLabel();
  out.title = awaitingChoice ? status : evText("rightPanel.pendingTitle");
  if (awaitingChoice) {
    out.subtitle = evText("qualityDialog.chooseDownloadOptions");
  } else if (const std::optional<QDateTime> at = model.scheduledAt()) {
    out.subtitle = status + QStringLiteral(" · ") + core::Formatters::formatDateTime(*at);
  } else {
    out.subtitle = status;
  }
  // Choosing options is offered only while a choice is awaited; cancelling is offered in every
  // pending form.
  if (awaitingChoice) {
    out.actions << ExecutionBodyActionSpec{ExecutionBodyAction::chooseOptions,
                                           evText("qualityDialog.chooseDownloadOptions"), QStringLiteral("tune"), true,
                                           false};
  }
  out.actions << ExecutionBodyActionSpec{ExecutionBodyAction::cancel, evText("common.cancel"), QStringLiteral("close"),
                                         false, true};
}

void evCancelled(ExecutionBodyContent& out, const SourceExecutionItemView& model) {
  out.iconRole = QStringLiteral("muted");
  out.iconName = materialIconName(DownloadIcon::cancel);
  out.title = evText("rightPanel.cancelledTitle");
  out.subtitle = evText("rightPanel.cancelledSubtitle");
  // When the model does not allow a retry, deleting is the only action left on the card.
  if (model.canRetry()) {
    out.actions << ExecutionBodyActionSpec{ExecutionBodyAction::redownload, evText("downloads.redownload"),
                                           QStringLiteral("download"), true, false};
  }
  out.actions << evDelete();
}

void evFailed(ExecutionBodyContent& out, const SourceExecutionItemView& model, const ExecutionBodyFacts& facts) {
  const downloads::DownloadErrorCode code = model.errorCode();
  out.platform = core::PlatformDetector::detectPlatform(model.sourceUrl());
  out.platformLabel = statusPlatformLabel(core::name(out.platform));
  // Needs both sides: the failure must be one that signing in resolves, and signing in must be on
  // offer here.
  const bool signIn = model.signInResolvesFailure() && facts.signInAvailable;
  // A bot wall keeps its own error text although the sign-in button is still added. So with signIn
  // true and that code, title and hint come from the failure text while the first button reads as
  // a login.
  const bool signInWording = signIn && code != downloads::DownloadErrorCode::botWall;
  out.iconRole = QStringLiteral("error");
  out.iconName = statusFailureIconName(code);
  if (signInWording) {
    out.title = evText("downloads.needsSignInTitle", {}, {out.platformLabel});
    out.subtitle =
        evText(facts.signInExpired ? "downloads.signInExpired" : "downloads.needsSignIn", {}, {out.platformLabel});
  } else {
    // The stored message may carry no detail that can be parsed; an empty string then stands in
    // for it.
    const downloads::DownloadFailureText text =
        downloads::DownloadFailureText::of(code, downloads::DownloadErrorCodeX::detailFromStoredMessage(model.failureText()).value_or(QString()));
    out.title = text.title;
    out.subtitle = text.hint;
    // Not every error brings a hint, so a general one keeps the subtitle from being blank.
    if (out.subtitle.isEmpty()) out.subtitle = evText("rightPanel.failedDefaultHint");
  }
  if (signIn) {
    out.actions << ExecutionBodyActionSpec{ExecutionBodyAction::signIn,
                                           evText("home.loginTo", {{QStringLiteral("platform"), out.platformLabel}}),
                                           QStringLiteral("login"), true, false};
  }
  if (model.canRetry()) {
    // There is one primary button at a time: retry is primary on its own, but gives way when the
    // sign-in button was added above.
    out.actions << ExecutionBodyActionSpec{ExecutionBodyAction::retry, evText("common.retry"),
                                           QStringLiteral("refresh"), !signIn, false};
  }
  // The network settings are offered for these two codes only, since others do not point to the
  // connection.
  if (code == downloads::DownloadErrorCode::networkTimeout || code == downloads::DownloadErrorCode::connectionRefused) {
    out.actions << ExecutionBodyActionSpec{ExecutionBodyAction::openSettings, evText("support.openSettings"),
                                           QStringLiteral("transform"), false, false};
  }
  out.actions << evDelete();
}

}  // namespace

QString executionBodyActionId(ExecutionBodyAction action) {
  switch (action) {
    case ExecutionBodyAction::chooseOptions: return QStringLiteral("chooseOptions");
    case ExecutionBodyAction::cancel: return QStringLiteral("cancel");
    case ExecutionBodyAction::redownload: return QStringLiteral("redownload");
    case ExecutionBodyAction::signIn: return QStringLiteral("signIn");
    case ExecutionBodyAction::retry: return QStringLiteral("retry");
    case ExecutionBodyAction::openSettings: return QStringLiteral("openSettings");
    // The id differs from the enumerator here: remove is known as "delete", so code that looks
    // buttons up by id must use that word.
    case ExecutionBodyAction::remove: return QStringLiteral("delete");
  }
  // The switch has no default label, so a compiler can warn of an enumerator left out. The empty
  // id covers values outside the enum.
  return {};
}

ExecutionBodyContent executionBodyContent(const SourceExecutionItemView& model, const ExecutionBodyFacts& facts) {
  ExecutionBodyContent out;
  out.thumbnail = model.thumbnail();
  // Failure is tested before the cancelled state, so an execution that counts as both shows the
  // failed card with its error. Whatever is neither ends up as pending.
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
  // Stands in for the execution until the first successful read of the sessions; its id stays the
  // key for both watches and for leaving.
  if (state.execution) handed_ = PlaylistExecutionSession::fromRow(*state.execution);
  if (state.executionActions) actions_ = *state.executionActions;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  header_ = new ItemPanelHeader(this, false);
  column->addWidget(header_->widget());
  connect(header_->closeButton(), &QToolButton::clicked, this, [this] {
    if (deps_.panel) deps_.panel->showQuickStart();
  });

  auto* body = new QWidget(this);
  pages_ = std::make_unique<ItemPanelPages>(body, QStringLiteral("right_panel_execution_scroll"),
                                            QStringLiteral("right_panel_execution_content"), false);
  column->addWidget(body, 1);

  if (deps_.downloads) {
    connect(deps_.downloads.get(), &downloads::DownloadsNotifier::changed, this, &RightPanelExecutionItemView::refresh);
  }
  // Watches and first refresh come last, since both lead to refresh(), which needs the header and
  // the pages.
  startWatches();
  refresh();
}

RightPanelExecutionItemView::~RightPanelExecutionItemView() {
  // The streams stop before the widgets they draw into go.
  sessionsWatch_.reset();
  summariesWatch_.reset();
}

void RightPanelExecutionItemView::startWatches() {
  QPointer<RightPanelExecutionItemView> self(this);
  // Without this watch sessionsLoaded_ stays false, so the view never concludes that its execution
  // is gone and keeps to the handed record.
  if (deps_.watchSessions) {
    sessionsWatch_ =
        std::make_unique<executions::PlaylistExecutionWatch<QList<PlaylistExecutionSession>>>(deps_.watchSessions());
    sessionsWatch_->start([self](const core::Result<QList<PlaylistExecutionSession>>& sessions) {
      // A failed read keeps what was known.
      if (!self || sessions.isFailure()) return;
      self->sessionsLoaded_ = true;
      // Cleared before the search: if no session has the id, current_ stays empty, which together
      // with sessionsLoaded_ tells refresh() that the execution no longer exists.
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
      // As with the sessions, a failed read leaves the last summary in place; only a good read
      // without an entry for this execution removes it.
      if (!self || summaries.isFailure()) return;
      const auto found = summaries.dataOrThrow().constFind(self->handed_.id);
      if (found == summaries.dataOrThrow().constEnd()) {
        self->summary_.reset();
      } else {
        self->summary_ = *found;
      }
      self->refresh();
    });
  }
}

StatusCard* RightPanelExecutionItemView::card() const { return pages_->card(); }

QString RightPanelExecutionItemView::headerTitle() const { return header_->fullTitle(); }

QToolButton* RightPanelExecutionItemView::closeButton() const { return header_->closeButton(); }

void RightPanelExecutionItemView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) header_->restyle();
  if (event->type() == QEvent::LanguageChange) {
    header_->applyTexts();
    if (shown_) refresh();
  }
  RightPanelItemBody::changeEvent(event);
}

void RightPanelExecutionItemView::setPanelState(const navigation::RightPanelState& state) {
  // The same execution again: its record and the operations as the home screen binds them now.
  if (state.execution && state.execution->id == handed_.id)
    handed_ = PlaylistExecutionSession::fromRow(*state.execution);
  if (state.executionActions) actions_ = *state.executionActions;
  refresh();
}

void RightPanelExecutionItemView::refresh() {
  // The flag is never taken back, so after leaving has been decided the view stays empty, whatever
  // arrives before it is replaced.
  if (leaving_) {
    showNothing();
    return;
  }
  // Both parts matter: before the first read an empty current_ only means that nothing has
  // arrived, and the handed record is shown instead.
  if (sessionsLoaded_ && !current_) {
    // Gone from the executions: back to quick start.
    leave([](navigation::RightPanelNotifier& panel) { panel.showQuickStart(); });
    showNothing();
    return;
  }
  const PlaylistExecutionSession& execution = current_ ? *current_ : handed_;
  if (deps_.downloads) {
    // Downloads are tied to the execution by comparing their playlistId with this group id. The
    // first match ends the loop, and the view with it.
    const QString group = execution.downloadGroupId();
    for (const downloads::DownloadEntity& download : deps_.downloads->state().downloads) {
      if (download.playlistId != group) continue;
      // The execution has its download: the panel shows that one from now on, without playing it.
      leave([download](navigation::RightPanelNotifier& panel) { panel.showDetail(download, false); });
      showNothing();
      return;
    }
  }
  // Reached only while the execution exists and has no download yet. Setting it marks that there
  // is a card to translate on a language change.
  shown_ = execution;
  showCard(SourceExecutionItemView(execution, summary_));
}

void RightPanelExecutionItemView::showNothing() {
  shown_.reset();
  kind_.reset();
  pages_->dropCard();
  pages_->showEmpty();
}

void RightPanelExecutionItemView::showCard(const SourceExecutionItemView& model) {
  header_->setTitle(model.title());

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
  // Copied out of the model, a temporary of refresh() that is gone by the time a button is
  // pressed.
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
  pages_->showCard(card);
}

// Puts the switch off because it can destroy this view, which is still inside refresh() at this
// point. The first step wins; later calls are dropped by the flag.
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

void RightPanelExecutionItemView::press(ExecutionBodyAction action, const QString& sourceUrl) {
  switch (action) {
    // These three run the same bound operation; only label and icon on the card tell them apart.
    // Signing in uses retryFailed instead.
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

// The operation is held by value in the coroutine's frame, so the captures of a lambda passed in
// stay alive across the await.
QCoro::Task<void> RightPanelExecutionItemView::run(std::function<QCoro::Task<void>()> operation) {
  // One operation at a time: a press during another is dropped and not queued. An empty operation
  // returns here before busy_ is set, so it cannot block later presses.
  if (busy_ || !operation) co_return;
  busy_ = true;
  // The view may be destroyed while the operation runs, so it is looked at only through this
  // pointer after the await.
  QPointer<RightPanelExecutionItemView> self(this);
  try {
    co_await operation();
  } catch (...) {
    // Cleared before the exception goes on, or one failed operation would make the view ignore all
    // later presses.
    if (self) self->busy_ = false;
    throw;
  }
  if (self) self->busy_ = false;
}

QCoro::Task<void> RightPanelExecutionItemView::remove() {
  if (busy_) co_return;
  // Never cleared: the panel closes first and this view goes with it.
  busy_ = true;
  // Operation and panel are copied to locals first, because showQuickStart() can take the view and
  // its members away before the operation is called.
  const std::function<QCoro::Task<void>()> operation = actions_.remove;
  const QPointer<navigation::RightPanelNotifier> panel = deps_.panel;
  if (panel) panel->showQuickStart();
  if (operation) co_await operation();
}

QCoro::Task<void> RightPanelExecutionItemView::signInAndRetry(QString sourceUrl) {
  if (!deps_.downloads) co_return;
  // The retry of the failed items as the actions stand at the press.
  const std::function<QCoro::Task<void>()> retryFailed = actions_.retryFailed;
  QPointer<RightPanelExecutionItemView> self(this);
  // Run by the login flow as its follow-up. If the view has gone by then, the step ends without
  // retrying.
  std::function<QCoro::Task<void>()> step = [self, retryFailed]() -> QCoro::Task<void> {
    if (self && retryFailed) co_await retryFailed();
  };
  // A shared copy keeps the notifier alive for as long as the login takes, independent of the
  // view.
  const std::shared_ptr<downloads::DownloadsNotifier> downloads = deps_.downloads;
  const QString key = executionLoginKey(handed_.id);
  // The flow detects the link's platform itself, as the card did.
  co_await run([downloads, self, step, key, sourceUrl]() -> QCoro::Task<void> {
    co_await LoginRetryCoordinator::of(*downloads)
        .showSourceLoginAndRetry(QPointer<QWidget>(self.data()), step, key, sourceUrl);
  });
}

}  // namespace app::download_views
