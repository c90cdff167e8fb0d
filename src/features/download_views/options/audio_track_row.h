#pragma once

// The audio track row: a drop-down of the link's audio tracks (the original one marked) and a
// hint on what the chosen track is.

#include "features/downloads/records/video_info.h"

#include <QtWidgets/QWidget>

#include <optional>

namespace app::downloads {

class InlineHint;
class PanelDropdown;

class AudioTrackRow final : public QWidget {
  Q_OBJECT

 public:
  explicit AudioTrackRow(QWidget* parent = nullptr);

  // The shown track: the one with the selected code, else the first.
  static std::optional<AudioTrack> shownTrack(const QList<AudioTrack>& tracks, const std::optional<QString>& selectedCode);

  void sync(const QList<AudioTrack>& tracks, const std::optional<QString>& selectedCode);

  PanelDropdown* dropdown() const { return dropdown_; }
  InlineHint* hint() const { return hint_; }

 Q_SIGNALS:
  void trackChosen(const QString& code);

 private:
  PanelDropdown* dropdown_;
  InlineHint* hint_;
  QList<AudioTrack> tracks_;
  bool itemsMade_ = false;
};

}  // namespace app::downloads
