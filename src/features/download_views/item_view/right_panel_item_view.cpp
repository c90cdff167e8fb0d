#include "features/download_views/item_view/right_panel_item_view.h"

#include "core/files/file_utils.h"
#include "core/l10n/localization_layer.h"
#include "core/platform/platform_detector.h"
#include "core/utils/detached_task.h"
#include "features/download_views/item_view/download_login_retry.h"
#include "features/download_views/item_view/status_card.h"
#include "features/download_views/list/download_action_icons.h"
#include "features/download_views/list/download_deletion.h"
#include "features/download_views/list/download_display.h"
#include "features/download_views/list/download_list_helpers.h"
#include "features/downloads/queue/download_progress_registry.h"
#include "features/downloads/queue/downloads_notifier.h"
#include "features/player/playback_session.h"
#include "features/player/ui/player_embed_body.h"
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

namespace {

QColor ivRole(QRgb theme::AppSemanticColors::*member) { return QColor::fromRgba(theme::AppColors::roles().*member); }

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

const DownloadEntity* ivFind(const QList<DownloadEntity>& downloads, qint64 id) {
  for (const DownloadEntity& d : downloads) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

}  // namespace

RightPanelItemView::RightPanelItemView(const navigation::RightPanelState& state,
                                       RightPanelItemViewDependencies dependencies, bool panelVisible, QWidget* parent)
    : RightPanelItemBody(parent), deps_(std::move(dependencies)), panelVisible_(panelVisible) {
  setObjectName(QStringLiteral("right_panel_item_view"));
  if (state.download) handed_ = *state.download->record;
  autoPlay_ = state.autoPlay;
  playRequest_ = state.playRequest;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  buildHeader();
  column->addWidget(header_);

  auto* body = new QWidget(this);
  pages_ = new QStackedLayout(body);
  scroll_ = new QScrollArea(body);
  scroll_->setObjectName(QStringLiteral("right_panel_item_scroll"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrollContent_ = new QWidget;
  scrollContent_->setObjectName(QStringLiteral("right_panel_item_content"));
  auto* content = new QVBoxLayout(scrollContent_);
  content->setContentsMargins(20, 12, 20, 24);
  content->setSpacing(12);
  content->addStretch(1);
  scroll_->setWidget(scrollContent_);
  scroll_->viewport()->setAutoFillBackground(false);
  scrollContent_->setAutoFillBackground(false);
  playerPage_ = new QWidget(body);
  auto* playerColumn = new QVBoxLayout(playerPage_);
  playerColumn->setContentsMargins(0, 0, 0, 0);
  empty_ = new QWidget(body);
  pages_->addWidget(scroll_);
  pages_->addWidget(playerPage_);
  pages_->addWidget(empty_);
  column->addWidget(body, 1);

  ticker_ = new ProcessingTicker(deps_.tickerTimers, deps_.clock, this);
  connect(ticker_, &ProcessingTicker::ticked, this, [this](const QSet<qint64>& ids, const QDateTime&) {
    if (ids.contains(handed_.id)) refresh();
  });
  if (deps_.downloads) connect(deps_.downloads.get(), &DownloadsNotifier::changed, this, &RightPanelItemView::refresh);
  if (deps_.progress) {
    connect(deps_.progress.get(), &DownloadProgressRegistry::changed, this, [this](const QSet<qint64>& ids) {
      if (ids.contains(handed_.id)) refresh();
    });
  }
  if (deps_.session) {
    // Only this download's ownership matters here.
    connect(deps_.session.data(), &player::PlaybackSurfaceSessionNotifier::changed, this,
            [this](const player::PlaybackSurfaceSession&, const player::PlaybackSurfaceSession& next) {
              const bool owns = next.owns(player::PlaybackSurfaceKind::rightPanel, handed_.id);
              if (owns != ownsPlayback_) refresh();
            });
  }
  if (deps_.downloads) {
    connect(&LoginRetryCoordinator::of(*deps_.downloads), &LoginRetryCoordinator::activeKeysChanged, this,
            &RightPanelItemView::refresh);
  }
  refresh();
}

RightPanelItemView::~RightPanelItemView() = default;

void RightPanelItemView::buildHeader() {
  header_ = new QWidget(this);
  header_->setObjectName(QStringLiteral("right_panel_item_header"));
  header_->setFixedHeight(kHeaderHeight);
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(8, 8, 12, 8);
  row->setSpacing(4);
  close_ = ivHeaderButton(QStringLiteral("right_panel_close"), header_);
  fullscreen_ = ivHeaderButton(QStringLiteral("right_panel_fullscreen"), header_);
  mini_ = ivHeaderButton(QStringLiteral("right_panel_mini_player"), header_);
  applyHeaderTexts();
  title_ = new QLabel(header_);
  title_->setObjectName(QStringLiteral("right_panel_item_title"));
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(theme::AppTypography::font(theme::AppTypography::sectionHeader()));
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  title_->installEventFilter(this);
  row->addWidget(close_);
  row->addWidget(fullscreen_);
  row->addWidget(mini_);
  row->addWidget(title_, 1);
  row->addStretch(0);
  connect(close_, &QToolButton::clicked, this, [this] {
    if (deps_.panel) deps_.panel->showQuickStart();
  });
  connect(fullscreen_, &QToolButton::clicked, this, [this] {
    if (player::PlayerEmbedBody* body = embed()) core::runDetached(body->expandFullscreen(), QStringLiteral("[RightPanel]"));
  });
  connect(mini_, &QToolButton::clicked, this, [this] {
    if (player::PlayerEmbedBody* body = embed()) core::runDetached(body->moveToResponsivePiP(), QStringLiteral("[RightPanel]"));
  });
  restyleHeader();
}

void RightPanelItemView::restyleHeader() {
  const QColor text = ivRole(&theme::AppSemanticColors::text);
  close_->setIcon(materialIcon(QStringLiteral("close"), text, 20));
  fullscreen_->setIcon(materialIcon(QStringLiteral("open_in_browser"), text, 20));
  mini_->setIcon(materialIcon(QStringLiteral("queue_play_next"), text, 20));
  title_->setStyleSheet(QStringLiteral("color: %1;").arg(text.name()));
}

void RightPanelItemView::elideTitle() {
  title_->setText(title_->fontMetrics().elidedText(fullTitle_, Qt::ElideRight, std::max(40, title_->width())));
}

bool RightPanelItemView::eventFilter(QObject* watched, QEvent* event) {
  // The header lays the title out after the record came: cut it again at its new width.
  if (watched == title_ && event->type() == QEvent::Resize) elideTitle();
  return RightPanelItemBody::eventFilter(watched, event);
}

void RightPanelItemView::applyHeaderTexts() {
  const auto name = [](QToolButton* button, const char* key) {
    const QString text = l10n::translate(QString::fromLatin1(key));
    button->setToolTip(text);
    button->setAccessibleName(text);
  };
  name(close_, "common.close");
  name(fullscreen_, "rightPanel.tooltipFullscreen");
  name(mini_, "player.openMiniPlayer");
}

void RightPanelItemView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) restyleHeader();
  // The status card's texts come from the record's state in the new language.
  if (event->type() == QEvent::LanguageChange) {
    applyHeaderTexts();
    if (shown_) refresh();
  }
  RightPanelItemBody::changeEvent(event);
}

player::PlayerEmbedBody* RightPanelItemView::embed() const { return qobject_cast<player::PlayerEmbedBody*>(player_); }

void RightPanelItemView::setPanelState(const navigation::RightPanelState& state) {
  if (state.download) {
    if (state.download->id != handed_.id) seenInList_ = false;
    handed_ = *state.download->record;
  }
  const bool replay = state.playRequest != playRequest_ || state.autoPlay != autoPlay_;
  autoPlay_ = state.autoPlay;
  playRequest_ = state.playRequest;
  refresh();
  if (replay && player_ && shown_) {
    navigation::RightPanelState next = state;
    next.download = *shown_;
    player_->setPanelState(next);
  }
}

void RightPanelItemView::setPanelVisible(bool visible) {
  panelVisible_ = visible;
  if (player_) player_->setPanelVisible(visible);
}

void RightPanelItemView::refresh() {
  const DownloadsState* state = deps_.downloads ? &deps_.downloads->state() : nullptr;
  DownloadEntity record = handed_;
  if (state) {
    if (const DownloadEntity* live = ivFind(state->downloads, handed_.id)) {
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
  if (deps_.progress) {
    const std::optional<DownloadProgressSnapshot> snapshot = deps_.progress->snapshotFor(record.id);
    if (snapshot && snapshot->id == record.id) {
      record.downloadedBytes = snapshot->downloadedBytes;
      record.totalBytes = snapshot->totalBytes;
      record.speed = snapshot->speed;
    }
  }
  const bool fileMissing = state && state->isFileMissing(record.id);
  const bool playableVideo =
      record.status == DownloadStatus::completed && !fileMissing && core::FileUtils::isVideoFile(record.filename);
  ownsPlayback_ = playableVideo && deps_.session &&
                  deps_.session->state().owns(player::PlaybackSurfaceKind::rightPanel, record.id);
  const QString title = record.title && !record.title->isEmpty() ? *record.title : record.filename;

  // Header: close, then the player's buttons while the panel owns playback, else the title for
  // anything but a playable video.
  // A hand-off is offered only where a surface exists to take the player.
  player::PlayerEmbedBody* body = embed();
  fullscreen_->setVisible(ownsPlayback_ && (!body || body->canExpand()));
  mini_->setVisible(ownsPlayback_ && (!body || body->canMinimize()));
  const bool showTitle = !ownsPlayback_ && !playableVideo;
  title_->setVisible(showTitle);
  if (fullTitle_ != title || title_->toolTip() != title) {
    fullTitle_ = title;
    title_->setToolTip(title);
  }
  elideTitle();

  ItemBodyRoute route = routeItemBody(record, fileMissing);
  shown_ = record;
  if (route.isPlayer()) {
    showPlayer(record);
    // No player could be made (the file went since the last scan): the missing-file card.
    if (!player_) route = ItemBodyRoute{StatusBodyKind::missingFile};
  }
  route_ = route;
  if (route.status) showStatus(*route.status, record);
}

void RightPanelItemView::showNothing() {
  shown_.reset();
  route_.reset();
  syncTicker(std::nullopt);
  delete card_;
  card_ = nullptr;
  delete player_;
  player_ = nullptr;
  title_->clear();
  fullTitle_.clear();
  fullscreen_->hide();
  mini_->hide();
  pages_->setCurrentWidget(empty_);
}

void RightPanelItemView::closeDeletedRow() {
  if (closeScheduled_) return;
  closeScheduled_ = true;
  // After the current frame; `this` as context: nothing runs once the view is gone.
  QTimer::singleShot(0, this, [this] {
    closeScheduled_ = false;
    if (!deps_.panel) return;
    if (deps_.panel->state().downloadId() == handed_.id) deps_.panel->showQuickStart();
  });
}

void RightPanelItemView::showPlayer(const DownloadEntity& shown) {
  syncTicker(std::nullopt);
  delete card_;
  card_ = nullptr;
  if (!player_ && deps_.playerBody) {
    navigation::RightPanelState state;
    state.mode = navigation::RightPanelMode::detail;
    state.download = shown;
    state.autoPlay = autoPlay_;
    state.playRequest = playRequest_;
    player_ = deps_.playerBody(state, playerPage_);
    if (player_) {
      playerPage_->layout()->addWidget(player_);
      player_->setPanelVisible(panelVisible_);
    }
  }
  if (player_) {
    if (auto* body = embed()) body->setAvailableHeight(std::max(1, playerPage_->height()));
    pages_->setCurrentWidget(playerPage_);
  }
}

void RightPanelItemView::showStatus(StatusBodyKind kind, const DownloadEntity& shown) {
  delete player_;
  player_ = nullptr;
  StatusBodyFacts facts;
  if (deps_.downloads) facts.signInAvailable = LoginRetryCoordinator::of(*deps_.downloads).signInAvailable();
  // YouTube pages get a recovery road of their own rather than the plain page.
  facts.browserAvailable = deps_.actions && deps_.actions->openInBrowser &&
                           core::PlatformDetector::detectPlatform(shown.browserUrl()) != core::VideoPlatform::youtube;
  if (kind == StatusBodyKind::processing) {
    std::optional<QDateTime> started;
    if (deps_.downloads) started = deps_.downloads->statusFollowUp().postProcessStartedAt(shown.id);
    // No output-slot queue exists apart from the downloads' own slots here.
    facts.processing = processingStateOf(shown.id, false, started);
    facts.now = ticker_->now();
  }
  syncTicker(facts.processing);
  const StatusBodyContent content = statusBodyContent(kind, shown, facts);
  const StatusCardContent card = cardContent(content, shown);
  ++redraws_;
  if (card_) {
    card_->setContent(card);
  } else {
    card_ = new StatusCard(card, scrollContent_);
    static_cast<QVBoxLayout*>(scrollContent_->layout())->insertWidget(0, card_);
  }
  pages_->setCurrentWidget(scroll_);
}

void RightPanelItemView::syncTicker(const std::optional<ProcessingState>& processing) {
  const bool ticks = processing && processing->ticks();
  ticker_->setTickingRows(ticks ? QSet<qint64>{handed_.id} : QSet<qint64>{});
}

StatusCardContent RightPanelItemView::cardContent(const StatusBodyContent& content, const DownloadEntity& shown) {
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
    QPointer<RightPanelItemView> self(this);
    action.run = [self, which = spec.action, shown, content] {
      if (self) self->runAction(which, shown, content);
    };
    out.actions << action;
  }
  return out;
}

DownloadActionContext RightPanelItemView::actionContext() { return {this, deps_.actions}; }

void RightPanelItemView::runAction(StatusBodyAction action, const DownloadEntity& shown,
                                   const StatusBodyContent& content) {
  const DownloadActionContext context = actionContext();
  if (!context.services) return;
  const QString tag = QStringLiteral("[RightPanel]");
  const qint64 id = shown.id;
  QPointer<navigation::RightPanelNotifier> panel = deps_.panel;
  switch (action) {
    case StatusBodyAction::cancel: core::runDetached(cancelDownloadWithFeedback(context, id), tag); break;
    case StatusBodyAction::pause: core::runDetached(pauseDownloadWithFeedback(context, id), tag); break;
    case StatusBodyAction::resume: core::runDetached(resumeDownloadWithFeedback(context, id), tag); break;
    case StatusBodyAction::redownload:
    case StatusBodyAction::retry: {
      // No failure advice here, so the card's retry is never tracked for it.
      RetryFeedbackOptions options;
      options.source = RetrySource::card;
      core::runDetached(
          [](DownloadActionContext c, qint64 i, RetryFeedbackOptions o) -> QCoro::Task<void> {
            co_await retryDownloadWithFeedback(std::move(c), i, std::move(o));
          }(context, id, options),
          tag);
      break;
    }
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
    case StatusBodyAction::openBrowser:
      // A failed YouTube download is recovered from the page's own streams.
      if (context.services->recoverYouTubeInBrowser && shown.status == DownloadStatus::failed &&
          core::PlatformDetector::detectPlatform(shown.browserUrl()) == core::VideoPlatform::youtube) {
        context.services->recoverYouTubeInBrowser(shown);
      } else if (context.services->openInBrowser) {
        core::runDetached(context.services->openInBrowser(shown.browserUrl()), tag);
      }
      break;
    case StatusBodyAction::openSettings:
      if (deps_.openNetworkSettings) deps_.openNetworkSettings();
      break;
  }
}

QString RightPanelItemView::headerTitle() const { return title_->isVisibleTo(header_) ? fullTitle_ : QString(); }

bool RightPanelItemView::headerShowsTitle() const { return title_->isVisibleTo(header_); }

bool RightPanelItemView::headerShowsPlayerButtons() const {
  return fullscreen_->isVisibleTo(header_) && mini_->isVisibleTo(header_);
}

}  // namespace app::downloads
