#pragma once

// What the video controls open for everything that does not fit on their bars: the settings menu
// (speeds and aspect modes), the more menu (A-B repeat, trim mode, cinema mode, media
// information) and the speed sheet. The menus are rebuilt from the current values each time they
// open; every choice goes back through the commands the controls hand in.

#include <QtCore/QPointer>

#include <functional>

class QMenu;
class QWidget;

namespace app::player {

class PlayerStateHolders;

struct VideoControlMenuCommands {
  std::function<void(double speed)> changeSpeed;
  std::function<void()> toggleAbRepeatPoint;
  std::function<void()> toggleTrimMode;
  std::function<void()> toggleCinemaMode;
  // The quick edit over the video; absent: no menu entry.
  std::function<void()> toggleEditOverlay;
  std::function<bool()> editOverlayVisible;
  // Absent: no menu entry.
  std::function<void()> showMediaInfo;
};

class VideoControlMenus final {
 public:
  // The menus are children of `owner`; `state` outlives them.
  VideoControlMenus(VideoControlMenuCommands commands, PlayerStateHolders& state, QWidget* owner);
  Q_DISABLE_COPY_MOVE(VideoControlMenus)

  QMenu* settingsMenu() const { return settingsMenu_; }
  QMenu* moreMenu() const { return moreMenu_; }
  // Rebuilds both menus from the current values (what opening them does).
  void refresh();
  // Opens the speed sheet over `over`; it closes (and deletes) itself.
  void showSpeedSheet(QWidget* over);
  QWidget* speedSheet() const { return speedSheet_.data(); }

 private:
  VideoControlMenuCommands commands_;
  PlayerStateHolders& state_;
  QMenu* settingsMenu_ = nullptr;
  QMenu* moreMenu_ = nullptr;
  QPointer<QWidget> speedSheet_;
};

}  // namespace app::player
