/*
 * Builds and switches the widgets behind the player body: one card at a time, a loading cover and
 * a player page that is made on first need and then reused. The body changes its media and
 * playback state and then calls show, which reads that state through references and brings the
 * stack to the requested view. Requests travel the other way, from the controls, tabs and card
 * buttons to the body's own operations. Position ticks bypass show: the tabs take them at once,
 * while the controls may wait for a video frame or a timer. A video's frame has to be detached or
 * deleted before its output or player goes away.
 */
#include "features/player/ui/player_embed_view.h"

#include "core/l10n/localization_layer.h"
#include "core/utils/detached_task.h"
#include "features/player/playback_services.h"
#include "features/player/ui/adaptive_video_output.h"
#include "features/player/ui/player_controls.h"
#include "features/player/ui/right_panel_tabs.h"
#include "features/player/public/ui/video_output.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>

namespace app::player {

namespace {

// Looks the colour up in the current roles on each call, so a widget that calls it while painting
// follows a theme change with its next repaint. The cards differ: they receive their colours when
// they are built.
QColor embedRoleColour(QRgb theme::AppSemanticColors::*member) {
  return QColor::fromRgba(theme::AppColors::roles().*member);
}

// The 16:9 box the picture or the audio visual sits in, with the focus outline of the player area.
class EmbedMediaArea final : public QWidget {
 public:
  explicit EmbedMediaArea(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("panel_player_media"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(180);
    auto* box = new QVBoxLayout(this);
    // The 2 px margin keeps the child clear of the edge, so the focus outline painted by this
    // widget is not hidden under the video or the audio visual.
    box->setContentsMargins(2, 2, 2, 2);
  }
  void setFocusRing(bool on) {
    if (ring_ == on) return;
    ring_ = on;
    update();
  }
  bool focusRing() const { return ring_; }
  void setVideo(bool video) {
    video_ = video;
    update();
  }

 protected:
  // A 16:9 box at whatever width the column gives.
  void resizeEvent(QResizeEvent* event) override {
    // The height follows from the width alone: 320 wide gives 180, while 150 wide would give 84
    // and is raised to 90. Setting the height causes another resize event, and because the width
    // is unchanged there, the comparison below ends the cycle.
    const int height = std::max(90, width() * 9 / 16);
    if (height != this->height()) setFixedHeight(height);
    QWidget::resizeEvent(event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Black fills the bars that a contained picture leaves when its shape is not 16:9. The fill
    // stops at the same 2 px margin, so the outline keeps the panel's background around it.
    if (video_) p.fillRect(rect().adjusted(2, 2, -2, -2), Qt::black);
    if (!ring_) return;
    p.setPen(QPen(embedRoleColour(&theme::AppSemanticColors::focus), 1.5));
    p.setBrush(Qt::NoBrush);
    // A 1.5 wide pen centred 0.75 inside the edge covers exactly 0 to 1.5, so the outline is
    // neither clipped by the widget nor drawn under the child that starts at 2.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 10, 10);
  }

 private:
  bool ring_ = false;
  bool video_ = false;
};

// The loading skeleton on the panel's own surface, covering what lies beneath.
class EmbedSkeletonCover final : public QWidget {
 public:
  EmbedSkeletonCover(QWidget* skeleton, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("panel_player_skeleton_cover"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(skeleton);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The fill has to be opaque in effect, because the video's view may already be laid out and
    // shown underneath while the player starts.
    p.fillRect(rect(), embedRoleColour(&theme::AppSemanticColors::surface1));
  }
};

// Gives null when there are no playback services, so callers have to allow for a missing session.
PlaybackSurfaceSessionNotifier* embedSession(const PlayerEmbedDependencies& deps) {
  return deps.playback ? &deps.playback->session() : nullptr;
}

}  // namespace

// Media, playback and dependencies are kept as references, not copies. They must outlive the view
// and stay at the same address, and a change in them becomes visible only when one of the show or
// refresh methods runs.
PlayerEmbedView::PlayerEmbedView(PlayerEmbedBody* body, const PlayerEmbedMedia& media,
                                 const PlayerEmbedPlayback& playback, const PlayerEmbedDependencies& deps,
                                 QStackedLayout* stack)
    : body_(body), media_(media), playback_(playback), deps_(deps), stack_(stack) {}

// Clearing card_ is what forces the rebuild: show compares cardView_ only when a card exists.
// Deletion is deferred so that an event handler of the card that is still running can finish.
void PlayerEmbedView::dropCard() {
  if (!card_) return;
  stack_->removeWidget(card_);
  card_->deleteLater();
  card_ = nullptr;
}

// The frame widget itself stays in the media area, and buildPlayerView gives it an output again
// when the two differ.
void PlayerEmbedView::detachVideo() {
  if (videoFrame_) videoFrame_->setVideoOutput(nullptr, nullptr);
}

// Deleted at once rather than with deleteLater, since the caller is about to let the player go and
// nothing may still draw its output by then. The null pointer makes buildPlayerView create a new
// frame.
void PlayerEmbedView::deleteVideoFrame() {
  delete videoFrame_;
  videoFrame_ = nullptr;
}

void PlayerEmbedView::setDownload(const downloads::DownloadEntity& download) {
  if (title_) title_->setText(download.filename);
  if (tabs_) tabs_->setDownload(download);
}

// The value is stored as well as passed on, because the tabs may not exist yet; buildPlayerView
// hands the stored height to their constructor.
void PlayerEmbedView::setAvailableHeight(double height) {
  availableHeight_ = height;
  if (tabs_) tabs_->setAvailableHeight(height);
}

// The cover is a child of the body and not a page of the stack, so no layout sizes it. Its
// geometry has to be copied from the stack whenever that changes.
void PlayerEmbedView::fitSkeleton() {
  if (skeleton_) skeleton_->setGeometry(stack_->geometry());
}

void PlayerEmbedView::setFocusRing(bool on) {
  // The member is a plain QWidget pointer because the concrete type is local to this file. The
  // cast holds as long as buildPlayerView is the one place that assigns it.
  if (mediaArea_) static_cast<EmbedMediaArea*>(mediaArea_)->setFocusRing(on);
}

// Makes a new card from the current media and session state and leaves storing it and adding it to
// the stack to show. The button callbacks capture copies of the download, path and functions, so
// they don't depend on this view or its references when clicked. Views without a card give null.
QWidget* PlayerEmbedView::buildCard(View view) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const QString name = media_.download.filename;
  QList<PanelCardAction> actions;
  switch (view) {
    case View::image: {
      const downloads::DownloadEntity download = media_.download;
      // Without an image viewer an empty function is passed instead of a lambda, so the card can
      // tell that there is nothing to open.
      auto open = deps_.surfaces.imageViewerScreen;
      return new ImageEmbed(
          media_.filePath, media_.download,
          open ? std::function<void()>([open, download] { open(download); }) : std::function<void()>{});
    }
    case View::unsupported: {
      auto reveal = deps_.surfaces.openFileLocation;
      const QString path = media_.filePath;
      actions << PanelCardAction{l10n::translate(QStringLiteral("contextMenu.") + QStringLiteral("showInFolder")),
                                 PlayerIcon::folder, false, [reveal, path] {
                                   if (reveal) reveal(path);
                                 }};
      return new PanelNoticeCard(PlayerIcon::help, QColor::fromRgba(roles.textMuted),
                                 l10n::translate(QStringLiteral("rightPanel.unsupportedTitle")), name, media_.download,
                                 actions);
    }
    case View::startupError: {
      // The guarded pointer turns a click into a no-op if the body has been destroyed in the
      // meantime.
      QPointer<PlayerEmbedBody> self(body_);
      actions << PanelCardAction{l10n::translate(QStringLiteral("common.retry")), PlayerIcon::refresh, true, [self] {
                                   if (self) self->retryPlayerInitialization();
                                 }};
      auto open = deps_.surfaces.openPlayerForDownload;
      const downloads::DownloadEntity download = media_.download;
      if (open) {
        actions << PanelCardAction{l10n::translate(QStringLiteral("rightPanel.actionFullscreen")),
                                   PlayerIcon::fullscreen, false, [open, download] { open(download); }};
      }
      return new PanelNoticeCard(PlayerIcon::errorOutline, QColor::fromRgba(roles.error),
                                 l10n::translate(QStringLiteral("rightPanel.noEmbedTitle")),
                                 l10n::translate(QStringLiteral("rightPanel.noEmbedSubtitle")), media_.download,
                                 actions);
    }
    case View::elsewhere: {
      PlaybackSurfaceSessionNotifier* session = embedSession(deps_);
      // With no session the kind counts as none, which ends at the full screen notice below, like
      // every kind other than the two tested here.
      const PlaybackSurfaceKind kind = session ? session->state().kind : PlaybackSurfaceKind::none;
      if (kind == PlaybackSurfaceKind::miniPlayer)
        return new PanelNoticeCard(PlayerIcon::minimize, QColor::fromRgba(roles.info),
                                   l10n::translate(QStringLiteral("player.openMiniPlayer")), name, media_.download, {});
      if (kind == PlaybackSurfaceKind::pictureInPicture)
        return new PanelNoticeCard(PlayerIcon::pictureInPicture, QColor::fromRgba(roles.info),
                                   l10n::translate(QStringLiteral("player.pictureInPicture")), name, media_.download,
                                   {});
      return new PanelNoticeCard(PlayerIcon::fullscreen, QColor::fromRgba(roles.info),
                                 l10n::translate(QStringLiteral("rightPanel.actionFullscreen")), name, media_.download,
                                 {});
    }
    default: return nullptr;
  }
}

// Safe to repeat with the same view: an existing card, cover or page is reused, and just its
// contents are brought up to date.
void PlayerEmbedView::show(View next) {
  PlaybackSurfaceSessionNotifier* session = embedSession(deps_);
  const bool cardView = next == View::image || next == View::unsupported || next == View::startupError ||
                        next == View::elsewhere;
  // The view stays "elsewhere" when playback moves from the mini player to picture in picture, yet
  // the card's icon and text must change. The kind stored on the card as a property reveals this.
  const bool elsewhereChanged = next == View::elsewhere && card_ && cardView_ == View::elsewhere &&
                                card_->property("sessionKind").toInt() != int(session->state().kind);
  if (cardView && (!card_ || cardView_ != next || elsewhereChanged)) {
    if (card_) {
      stack_->removeWidget(card_);
      card_->deleteLater();
    }
    card_ = buildCard(next);
    cardView_ = next;
    if (session) card_->setProperty("sessionKind", int(session->state().kind));
    stack_->addWidget(card_);
  }
  // Runs for a kept card too, not just a new one. The cast is valid because the block above has
  // made sure that card_ was built for the image view.
  if (next == View::image && card_) static_cast<ImageEmbed*>(card_)->refresh();
  if (next == View::skeleton) {
    if (!skeleton_) {
      // A cover over the body rather than a page: a video's view lies under it while the player
      // starts, so that libmpv has its output and the first frame is ready when the cover goes.
      skeleton_ = new EmbedSkeletonCover(makePlayerEmbedLoadingSkeleton(nullptr), body_);
    }
    skeleton_->setGeometry(stack_->geometry());
    skeleton_->show();
    skeleton_->raise();
    // The player page can go under the cover once both the output and the player exist. Until then
    // a previous card, if there is one, stays current beneath it.
    if (media_.isVideo && playback_.videoController && playback_.player) {
      buildPlayerView();
      refreshPlayerView();
      stack_->setCurrentWidget(playerPage_);
    } else if (card_) {
      stack_->setCurrentWidget(card_);
    }
  } else if (next == View::player) {
    if (skeleton_) skeleton_->hide();
    buildPlayerView();
    refreshPlayerView();
    stack_->setCurrentWidget(playerPage_);
  } else if (card_) {
    if (skeleton_) skeleton_->hide();
    stack_->setCurrentWidget(card_);
  }
  // When the body no longer has a player, the tabs must let go of theirs as well. The player view
  // needs no such step, since buildPlayerView passes the current player on each call.
  if (next != View::player && tabs_ && !playback_.player) tabs_->setPlayer(nullptr);
}

// Works in two parts. The page, its controls and its connections are made once, which also keeps
// each signal from being connected twice; the media part below runs on each call and adapts the
// page to the current output and player.
void PlayerEmbedView::buildPlayerView() {
  if (!playerArea_) {
    auto* scroll = new QScrollArea(body_);
    scroll->setObjectName(QStringLiteral("panel_player_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
    scroll->viewport()->setStyleSheet(QStringLiteral("background: transparent;"));
    // Created without a parent because setWidget below hands it to the scroll area. playerPage_ is
    // the scroll area that the stack switches to, and playerArea_ is the focusable content inside
    // it.
    playerArea_ = new QWidget;
    playerArea_->setObjectName(QStringLiteral("panel_player_area"));
    playerArea_->setStyleSheet(QStringLiteral("#panel_player_area { background: transparent; }"));
    playerArea_->setFocusPolicy(Qt::StrongFocus);
    playerArea_->setCursor(Qt::PointingHandCursor);
    playerArea_->setAccessibleName(media_.download.filename);
    // The area's key and focus events pass through the body's eventFilter before the area handles
    // them.
    playerArea_->installEventFilter(body_);
    auto* column = new QVBoxLayout(playerArea_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    mediaArea_ = new EmbedMediaArea(playerArea_);
    column->addWidget(mediaArea_);
    column->addSpacing(16);
    controls_ = new PlayerControls(media_.isAudio && deps_.surfaces.audioPlayerScreen, playerArea_);
    column->addWidget(controls_);
    column->addSpacing(8);
    title_ = new QLabel(media_.download.filename, playerArea_);
    title_->setObjectName(QStringLiteral("panel_player_title"));
    title_->setWordWrap(true);
    // Limits the wrapped name to two lines: a line spacing of 20 gives 42. The metrics come from
    // the same font that is set on the label next.
    title_->setMaximumHeight(
        QFontMetrics(theme::AppTypography::font(theme::AppTypography::fileName())).lineSpacing() * 2 + 2);
    title_->setFont(theme::AppTypography::font(theme::AppTypography::fileName()));
    column->addWidget(title_);
    column->addSpacing(16);
    RightPanelTabsServices services;
    // deps_.playback must be set by the time the page is built, as the queue and both track
    // selections are taken from it by address and have to outlive the tabs.
    services.queue = &deps_.playback->queue();
    services.currentAudioTrack = &deps_.playback->currentAudioTrack();
    services.currentSubtitleTrack = &deps_.playback->currentSubtitleTrack();
    services.panel = deps_.panel;
    services.covers = deps_.covers;
    services.showError = deps_.surfaces.showError;
    QPointer<PlayerEmbedBody> self(body_);
    tabs_ = new RightPanelTabs(media_.download, services, [self](qint64 ms) {
      if (self) self->seek(ms);
    }, availableHeight_, playerArea_);
    column->addWidget(tabs_);
    column->addStretch(1);
    scroll->setWidget(playerArea_);
    stack_->addWidget(scroll);
    playerPage_ = scroll;

    QObject::connect(controls_, &PlayerControls::togglePlayRequested, body_, &PlayerEmbedBody::togglePlayPause);
    QObject::connect(controls_, &PlayerControls::seekRequested, body_, &PlayerEmbedBody::seek);
    QObject::connect(controls_, &PlayerControls::volumeRequested, body_, &PlayerEmbedBody::setVolume);
    QObject::connect(controls_, &PlayerControls::speedSelected, body_, &PlayerEmbedBody::setSpeed);
    QObject::connect(controls_, &PlayerControls::toggleMuteRequested, body_, &PlayerEmbedBody::toggleMute);
    QObject::connect(controls_, &PlayerControls::expandRequested, body_,
                     [body = body_] { core::runDetached(body->expandFullscreen(), QStringLiteral("[Player]")); });
    // Position changes redraw the controls and the tabs only.
    // While a video plays, they change with its next frame, so that the window (composed with
    // OpenGL) is put together once for both; a frame that does not come is waited for 250 ms.
    controlsFallback_ = new QTimer(body_);
    controlsFallback_->setSingleShot(true);
    controlsFallback_->setInterval(250);
    // The body is the context object, so the connection ends with it, but the lambda uses this
    // view. The view therefore has to exist for as long as the body can emit or the timer can
    // fire.
    QObject::connect(controlsFallback_, &QTimer::timeout, body_, [this] { refreshPendingControls(); });
    QObject::connect(body_, &PlayerEmbedBody::positionTicked, body_, [this](qint64 ms) {
      if (tabs_) tabs_->setPositionMs(ms);
      // Waiting makes sense only when a frame is due, which means playing, with an output and a
      // visible frame. Paused video and audio refresh the controls immediately.
      if (playback_.isPlaying && playback_.videoController && videoFrame_ && videoFrame_->isVisible()) {
        controlsPending_ = true;
        // A running timer is not restarted. With ticks at 0, 100 and 200 ms it still fires at 250
        // ms, whereas restarting it on each tick would push the deadline away for as long as ticks
        // arrive.
        if (!controlsFallback_->isActive()) controlsFallback_->start();
        return;
      }
      refreshControls();
    });
  }
  // The media: the player's picture in the adaptive frame, or the audio visual.
  auto* box = static_cast<QVBoxLayout*>(mediaArea_->layout());
  // A video whose output does not exist is treated like audio and gets the audio visual. Both
  // widgets are kept once made, and the one not in use is hidden.
  if (media_.isVideo && playback_.videoController) {
    if (audioVisual_) audioVisual_->hide();
    QWidget* view = playback_.videoController->view(nullptr);
    if (!videoFrame_) {
      videoFrame_ = new AdaptiveVideoOutput(playback_.videoController, view, VideoFit::contain, true, mediaArea_);
      box->addWidget(videoFrame_);
    } else if (videoFrame_->videoOutput() != playback_.videoController) {
      videoFrame_->setVideoOutput(playback_.videoController, view);
    }
    videoFrame_->show();
    static_cast<EmbedMediaArea*>(mediaArea_)->setVideo(true);
  } else {
    static_cast<EmbedMediaArea*>(mediaArea_)->setVideo(false);
    if (videoFrame_) videoFrame_->hide();
    if (!audioVisual_) {
      audioVisual_ = new AudioVisual(media_.download, deps_.covers, mediaArea_);
      box->addWidget(audioVisual_);
    }
    audioVisual_->show();
  }
  tabs_->setPlayer(playback_.player);
}

void PlayerEmbedView::refreshControls() {
  controlsPending_ = false;
  if (!controls_) return;
  // With a player, the position is read live rather than taken from the last tick, because a
  // pending refresh may come up to 250 ms after the tick that asked for it.
  controls_->setValues(playback_.isPlaying,
                       playback_.player ? playback_.livePosition(playback_.player) : playback_.positionMs,
                       playback_.durationMs, playback_.volume, playback_.speed);
}

void PlayerEmbedView::refreshPendingControls() {
  // Whichever comes first, the caller or the fallback timer, clears the flag, so the later one
  // does nothing for the same position.
  if (!controlsPending_) return;
  controlsPending_ = false;
  if (controlsFallback_) controlsFallback_->stop();
  refreshControls();
}

// Brings the whole page in line with the playback state, including the audio visual's playing
// state, which position ticks leave alone.
void PlayerEmbedView::refreshPlayerView() {
  refreshControls();
  if (audioVisual_) static_cast<AudioVisual*>(audioVisual_)->setPlaying(playback_.isPlaying);
  if (tabs_) tabs_->setPositionMs(playback_.positionMs);
}

// ---------------------------------------------------------------------------------------------

}  // namespace app::player
