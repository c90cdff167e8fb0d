#pragma once

// The volume tool's panel: normalise to a loudness target (with the input's measured loudness and
// what normalising changes), raise or lower by a gain, or mute a video; and the process button. It
// keeps no settings: every control reports to the studio state, which hands the panel its values.

#include "features/studio/domain/studio_screen_state.h"
#include "features/studio/ui/studio_controls.h"

#include <QtWidgets/QFrame>

#include <optional>

class QLabel;
class QSlider;

namespace app::studio {

class ConfigRow;
class ProcessButton;

struct VolumePanelValues {
  bool audioOnly = false;
  VolumeMode mode = VolumeMode::normalize;
  int target = -16;
  double gainDb = 6.0;
  std::optional<double> measuredLufs;
  bool measuring = false;
};

// What normalising a measured input to the target does, as the card words it.
QString loudnessChangeText(double measuredLufs, int target);
// "+6.0 dB", "-3.5 dB".
QString volumeGainText(double gainDb);
QString volumeNormCaptionKey(int target);

class VolumePanel final : public QFrame {
  Q_OBJECT

 public:
  explicit VolumePanel(QWidget* parent = nullptr);
  void set(const VolumePanelValues& values);
  void setLook(const StudioLook& look);

  // For checks: the parts as they stand.
  ConfigRow* modeRow() const { return modeRow_; }
  ConfigRow* targetRow() const { return targetRow_; }
  QWidget* loudnessCard() const { return card_; }
  StudioButton* measureButton() const { return measure_; }
  StudioButton* redoButton() const { return redo_; }
  QString currentText() const;
  QString effectText() const;
  QWidget* gainBlock() const { return gainBlock_; }
  QString gainText() const;
  QSlider* gainSlider() const { return slider_; }
  QLabel* caption() const { return caption_; }
  ProcessButton* processButton() const { return process_; }

 Q_SIGNALS:
  void modeChosen(VolumeMode mode);
  void targetChosen(int lufs);
  void gainChosen(double db);
  void measureRequested();
  void processRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();

  VolumePanelValues values_;
  StudioLook look_;
  bool syncing_ = false;
  ConfigRow* modeRow_;
  ConfigRow* targetRow_;
  QWidget* card_;
  StudioButton* measure_;
  QWidget* result_;
  QLabel* current_;
  QLabel* effect_;
  StudioButton* redo_;
  QWidget* gainBlock_;
  QLabel* gainLabel_;
  QLabel* gainValue_;
  QSlider* slider_;
  QLabel* caption_;
  ProcessButton* process_;
};

}  // namespace app::studio
