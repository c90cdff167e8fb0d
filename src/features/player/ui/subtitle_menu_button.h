#pragma once

// The control bar's button for subtitles and audio: its menu is made afresh from the player's
// tracks, the subtitle files beside the video and the delay each time it opens, and a choice
// selects the track on the player or runs one of the four actions.

#include "features/player/domain/subtitle_rules.h"

#include <QtWidgets/QToolButton>

#include <functional>
#include <memory>

class QMenu;

namespace app::player {

struct SubtitleMenuActions {
  std::function<QList<ExternalSubtitle>()> externals;
  std::function<int()> delayMs;
  std::function<void()> onDelay;
  std::function<void()> onLoadFile;
  std::function<void()> onSearchOnline;
  std::function<void()> onAppearance;
  // A track chosen from the menu (the subtitles off is the "no" track): the page remembers it.
  std::function<void(const MediaTrack& track)> onAudioChosen;
  std::function<void(const MediaTrack& track)> onSubtitleChosen;
};

class SubtitleMenuButton final : public QToolButton {
  Q_OBJECT
 public:
  SubtitleMenuButton(std::shared_ptr<MediaPlayer> player, SubtitleMenuActions actions, QWidget* parent = nullptr);

  // The menu as it would open now; `choose` acts on one of its values.
  QMenu* buildMenu();
  void choose(const QString& value);
  bool showsSubtitlesOn() const { return on_; }
  // Follows the player: the icon shows whether a subtitle track is on.
  void refresh();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  SubtitleMenuInputs inputs() const;
  std::weak_ptr<MediaPlayer> player_;
  SubtitleMenuActions actions_;
  QMenu* menu_ = nullptr;
  bool on_ = false;
};

}  // namespace app::player
