#pragma once

// The widgets of the right panel's player body: the stack of pages, the notice or image card of
// the current view, the loading cover and the player page (media area, controls, title and
// tabs). It is told what to show; every decision stays with the body.

#include "features/player/public/ui/player_embed_body.h"

class QLabel;
class QStackedLayout;
class QTimer;

namespace app::player {

class AdaptiveVideoOutput;

class PlayerEmbedView final {
 public:
  using View = PlayerEmbedBody::View;

  // Pages go into `stack`; widgets are children of `body`, whose operations the controls call.
  PlayerEmbedView(PlayerEmbedBody* body, const PlayerEmbedMedia& media, const PlayerEmbedPlayback& playback,
                  const PlayerEmbedDependencies& deps, QStackedLayout* stack);
  PlayerEmbedView(const PlayerEmbedView&) = delete;
  PlayerEmbedView& operator=(const PlayerEmbedView&) = delete;

  // Brings the pages to `next`; a card is made again when its view or the session's kind changed.
  void show(View next);
  // A card is made again on the next show (colours and texts are taken when it is made).
  void dropCard();
  // The video's picture leaves its frame (the output goes to another surface or away).
  void detachVideo();
  // The views drawing an output go before the player does.
  void deleteVideoFrame();

  void setDownload(const downloads::DownloadEntity& download);
  void setAvailableHeight(double height);
  void fitSkeleton();
  void setFocusRing(bool on);

  // Position changes redraw the controls and the tabs only.
  void refreshControls();
  void refreshPendingControls();
  void refreshPlayerView();

  PlayerControls* controls() const { return controls_; }
  RightPanelTabs* tabs() const { return tabs_; }
  QWidget* playerArea() const { return playerArea_; }
  QWidget* card() const { return card_; }

 private:
  QWidget* buildCard(View view);
  void buildPlayerView();

  PlayerEmbedBody* body_;
  const PlayerEmbedMedia& media_;
  const PlayerEmbedPlayback& playback_;
  const PlayerEmbedDependencies& deps_;
  QStackedLayout* stack_;
  QWidget* card_ = nullptr;
  View cardView_ = View::skeleton;
  QWidget* skeleton_ = nullptr;
  QWidget* playerPage_ = nullptr;
  QWidget* playerArea_ = nullptr;
  QWidget* mediaArea_ = nullptr;
  QWidget* audioVisual_ = nullptr;
  AdaptiveVideoOutput* videoFrame_ = nullptr;
  PlayerControls* controls_ = nullptr;
  QLabel* title_ = nullptr;
  RightPanelTabs* tabs_ = nullptr;
  double availableHeight_ = 800;
  // A position the controls show with the next video frame.
  bool controlsPending_ = false;
  QTimer* controlsFallback_ = nullptr;
};

}  // namespace app::player
