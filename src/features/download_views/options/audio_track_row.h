#pragma once

// The audio track row: a drop-down of the link's audio tracks (the original one marked) and a
// hint on what the chosen track is.

#include "features/downloads/records/video_info.h"

#include <QtWidgets/QWidget>

#include <optional>

namespace app::download_views {

class InlineHint;
class PanelDropdown;

class AudioTrackRow final : public QWidget {
  Q_OBJECT

 public:
  explicit AudioTrackRow(QWidget* parent = nullptr);

  // The shown track: the one with the selected code, else the first.
  static std::optional<downloads::AudioTrack> shownTrack(const QList<downloads::AudioTrack>& tracks, const std::optional<QString>& selectedCode);

  void sync(const QList<downloads::AudioTrack>& tracks, const std::optional<QString>& selectedCode);

  PanelDropdown* dropdown() const { return dropdown_; }
  InlineHint* hint() const { return hint_; }

 Q_SIGNALS:
  void trackChosen(const QString& code);

 private:
  PanelDropdown* dropdown_;
  InlineHint* hint_;
  QList<downloads::AudioTrack> tracks_;
  bool itemsMade_ = false;
};

}  // namespace app::download_views
