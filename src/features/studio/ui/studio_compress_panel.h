#pragma once

// The compress tool's panel: mode, level or target size, the height cap and H.265, the size the
// output should have, and the process button. It keeps no settings: every control reports to the
// studio state, which hands the panel its values again.

#include "conversion/conversion_records.h"
#include "features/studio/domain/studio_screen_state.h"
#include "features/studio/ui/studio_controls.h"

#include <QtCore/QList>
#include <QtWidgets/QFrame>

#include <optional>

class QLabel;
class QSlider;

namespace app::studio {

class ConfigRow;
class FormatChip;
class ProcessButton;
class ToggleRow;

struct CompressPanelValues {
  bool audioOnly = false;
  CompressLevel level = CompressLevel::balanced;
  conversion::ResolutionOption resolution = conversion::ResolutionOption::original;
  bool h265 = false;
  CompressMode mode = CompressMode::quality;
  bool canTargetSize = false;
  double targetMB = 20.0;
  // 0 when unknown.
  double sourceMB = 0;
  std::optional<qint64> sizeBytes;
  bool processEnabled = true;
};

// The target slider's scale for a source size: from `minimum` to `maximum` in `divisions` steps.
struct CompressTargetScale {
  double minimum = 1;
  double maximum = 100;
  double step = 1;
  int divisions = 99;
  double shown = 20;
  struct Chip {
    int percent;
    double sizeMB;
    bool selected;
  };
  QList<Chip> chips;
};
CompressTargetScale compressTargetScale(double sourceMB, double targetMB);
// 10 MB and more as a whole number, less with one decimal.
QString compressFmtMB(double megabytes);
// The level's caption key.
QString compressCaptionKey(bool audioOnly, CompressLevel level);

class CompressPanel final : public QFrame {
  Q_OBJECT

 public:
  explicit CompressPanel(QWidget* parent = nullptr);
  void set(const CompressPanelValues& values);
  void setLook(const StudioLook& look);
  const CompressPanelValues& values() const { return values_; }

  // For checks: the parts as they stand.
  ConfigRow* modeRow() const { return modeRow_; }
  ConfigRow* levelRow() const { return levelRow_; }
  ConfigRow* resolutionRow() const { return resolutionRow_; }
  ToggleRow* h265Row() const { return h265Row_; }
  QWidget* targetBlock() const { return targetBlock_; }
  QSlider* targetSlider() const { return slider_; }
  const QList<FormatChip*>& sizeChips() const { return chips_; }
  QWidget* sizeBox() const { return sizeBox_; }
  QString sizeText() const;
  QString sizeLabelText() const;
  ProcessButton* processButton() const { return process_; }

 Q_SIGNALS:
  void modeChosen(CompressMode mode);
  void targetChosen(double megabytes);
  void levelChosen(CompressLevel level);
  void resolutionChosen(conversion::ResolutionOption resolution);
  void h265Chosen(bool on);
  void processRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();

  CompressPanelValues values_;
  CompressTargetScale scale_;
  StudioLook look_;
  bool syncing_ = false;
  ConfigRow* modeRow_;
  QWidget* targetBlock_;
  QLabel* targetLabel_;
  QLabel* targetValue_;
  QSlider* slider_;
  QList<FormatChip*> chips_;
  QLabel* targetHint_;
  ConfigRow* levelRow_;
  ConfigRow* resolutionRow_;
  ToggleRow* h265Row_;
  QWidget* sizeBox_;
  QLabel* sizeLabel_;
  QLabel* sizeValue_;
  ProcessButton* process_;
};

}  // namespace app::studio
