#pragma once

// The music tool's panel: a preview of the video, the chosen music file, its level, whether it
// replaces the video's own sound, the fades and whether the picture fades too, and the process
// button. It keeps no settings: every control reports to the studio state, which hands the values
// back.

#include "features/studio/ui/studio_controls.h"
#include "features/studio/ui/studio_previews.h"

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QFrame>

#include <optional>

class QLabel;
class QSlider;

namespace app::studio {

class MediaPreview;
class ProcessButton;
class ToggleRow;

// The level as the panel shows it: 0.3 -> "30%", halves away from zero.
QString musicLevelText(double level);
// The fade as the panel shows it: 1.5 -> "1.5s"; 0 or less -> "studio.music.fadeOff".
QString musicFadeText(double seconds);
// Slider positions for a level (0.05 steps from 0.05 to 1.5) and a fade (0.25 s steps up to 6 s):
// the value clamped to the slider's range.
int musicLevelPosition(double level);
int musicFadePosition(double seconds);

// The chosen music file as one tile: a badge, the name with its type and size, and a plus (none
// chosen) or a remove button. A press on the tile picks a file.
class MusicPicker final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit MusicPicker(QWidget* parent = nullptr);
  void setPath(const std::optional<QString>& path);
  void setLook(const StudioLook& look);
  QSize sizeHint() const override;

  // For checks: what the tile shows.
  QString shownName() const;
  QString detailText() const { return detail_; }
  StudioButton* removeButton() const { return remove_; }

 Q_SIGNALS:
  void removeRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void placeRemove();

  std::optional<QString> path_;
  QString detail_;
  StudioLook look_;
  StudioButton* remove_;
};

struct MusicPanelValues {
  QString path;
  bool hasSourceAudio = true;
  std::optional<QString> musicPath;
  double level = 0.3;
  bool replace = false;
  double fadeSeconds = 1.5;
  bool fadeVideo = false;
  bool processEnabled = true;
};

class MusicPanel final : public QFrame {
  Q_OBJECT

 public:
  explicit MusicPanel(QWidget* parent = nullptr);
  void set(const MusicPanelValues& values);
  void setLook(const StudioLook& look);
  void setPlayers(PreviewPlayers players) { players_ = players; }

  // For checks: the parts as they stand.
  MediaPreview* preview() const { return preview_; }
  MusicPicker* picker() const { return picker_; }
  QLabel* noSourceCaption() const { return noSource_; }
  QLabel* levelLabel() const { return levelLabel_; }
  QLabel* levelValue() const { return levelValue_; }
  QSlider* levelSlider() const { return levelSlider_; }
  QLabel* levelCaption() const { return levelCaption_; }
  ToggleRow* replaceRow() const { return replace_; }
  QLabel* fadeValue() const { return fadeValue_; }
  QSlider* fadeSlider() const { return fadeSlider_; }
  ToggleRow* fadeVideoRow() const { return fadeVideo_; }
  QLabel* note() const { return note_; }
  ProcessButton* processButton() const { return process_; }

 Q_SIGNALS:
  void pickRequested();
  void removeRequested();
  void levelChosen(double level);
  void replaceChosen(bool on);
  void fadeChosen(double seconds);
  void fadeVideoChosen(bool on);
  void processRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();

  MusicPanelValues values_;
  StudioLook look_;
  PreviewPlayers players_;
  bool syncing_ = false;
  QWidget* previewHost_;
  QPointer<MediaPreview> preview_;
  QLabel* trackLabel_;
  MusicPicker* picker_;
  QLabel* noSource_;
  QLabel* levelLabel_;
  QLabel* levelValue_;
  QSlider* levelSlider_;
  QLabel* levelCaption_;
  ToggleRow* replace_;
  QLabel* fadeLabel_;
  QLabel* fadeValue_;
  QSlider* fadeSlider_;
  QLabel* fadeCaption_;
  ToggleRow* fadeVideo_;
  QLabel* note_;
  ProcessButton* process_;
};

}  // namespace app::studio
