#pragma once

// The panels of the transform tool (turns, flips and the crop box over the stage) and of the
// resize tool (a social frame size and how the new frame is filled, with a picture of the result
// from the input's thumbnail), over one holder the screen shows for either. They keep no
// settings: each control changes the studio state, which hands the panels their values again.

#include "core/utils/task_forward.h"
#include "features/studio/domain/studio_screen_state.h"
#include "features/studio/ui/studio_controls.h"
#include "features/studio/ui/studio_previews.h"

#include <QtCore/QList>
#include <QtGui/QImage>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QFrame>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace app::studio {

class BlurBox;
class ConfigRow;
class FormatChip;
class ProcessButton;
class StudioScreenState;

// A still of the input, made (or found made) by the conversion repository; none when it fails.
using InputThumbnail = std::function<QCoro::Task<std::optional<QString>>(QString path)>;

// The ratio of the crop box as the output shows it; 0 without a height.
double shownCropRatio(const QRectF& crop, double aspect, int quarterTurns);
// The index of the ratio chip the crop matches within 1 %; none for the full frame or no match.
std::optional<int> selectedCropChip(const QRectF& crop, double aspect, int quarterTurns);
inline constexpr double kCropRatios[] = {1.0, 16.0 / 9.0, 0.5625, 4.0 / 3.0, 0.75};
inline constexpr const char* kCropRatioLabels[] = {"1:1", "16:9", "9:16", "4:3", "3:4"};
// "1920 × 1080  →  1080 × 1920", or only the part from the arrow without a source size.
QString resizeSizeLine(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);

// The resize result in small: the thumbnail covering the box (crop), or fitted over a blurred
// copy (blur) or over black (bars); a ring while the thumbnail is being made.
class ResizePreview final : public QWidget {
  Q_OBJECT

 public:
  ResizePreview(InputThumbnail thumbnail, QWidget* parent = nullptr);
  // A new path asks for its thumbnail (and shows only that answer); fill and aspect reuse it.
  void set(const QString& path, double aspect, ResizeFill fill);
  void setLook(const StudioLook& look);
  bool hasPicture() const { return !picture_.isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  QCoro::Task<void> fetch(QString path, int request);
  const QImage& blurredCover();

  InputThumbnail thumbnail_;
  QString path_;
  double aspect_ = 16.0 / 9.0;
  ResizeFill fill_ = ResizeFill::blur;
  StudioLook look_;
  int request_ = 0;
  QImage picture_;
  QImage blurred_;
  QSize blurredFor_;
  int spinTimer_ = 0;
  int spin_ = 0;
};

// An icon in a rounded box with its text as tooltip; shows an active look while its setting is on.
class TransformButton final : public QAbstractButton {
  Q_OBJECT

 public:
  enum class Shape { rotateLeft, rotateRight, flipH, flipV };
  TransformButton(Shape shape, QWidget* parent = nullptr);
  void setActive(bool active);
  bool active() const { return active_; }
  void setLook(const StudioLook& look);
  QSize sizeHint() const override { return {40, 40}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Shape shape_;
  bool active_ = false;
  StudioLook look_;
};

class ReshapeToolPanels final : public QFrame {
  Q_OBJECT

 public:
  ReshapeToolPanels(StudioScreenState* state, PreviewPlayers players, InputThumbnail thumbnail, QWidget* parent = nullptr);
  // Shows the panel of the state's tool; false (and hidden) for any other tool.
  bool show(const StudioState& state, bool processEnabled);
  void setLook(const StudioLook& look);

  // For checks.
  VideoStage* stage() const { return stage_; }
  BlurBox* cropBox() const;
  QAbstractButton* resetButton() const;
  QLabel* angle() const { return angle_; }
  const QList<TransformButton*>& transformButtons() const { return turnButtons_; }
  // The full-frame chip first, then the ratios.
  const QList<FormatChip*>& cropChips() const { return cropChips_; }
  ResizePreview* resizePreview() const { return resizePreview_; }
  QLabel* sizeLine() const { return sizeLine_; }
  const QList<FormatChip*>& targetChips() const { return targetChips_; }
  QLabel* targetCaption() const { return targetCaption_; }
  ConfigRow* fillRow() const { return fillRow_; }
  ProcessButton* processButton() const { return process_; }

 Q_SIGNALS:
  void processRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();
  void ensureStage(const StudioState& state);

  StudioScreenState* state_;
  PreviewPlayers players_;
  StudioState shown_;
  bool processEnabled_ = true;
  StudioLook look_;
  QVBoxLayout* column_;
  // Transform.
  VideoStage* stage_ = nullptr;
  BlurBox* box_ = nullptr;
  QString stageKey_;
  QWidget* transformBlock_;
  QLabel* transformCaption_;
  QLabel* rotateFlipLabel_;
  class StudioButton* reset_;
  QList<TransformButton*> turnButtons_;
  QLabel* angle_;
  QLabel* cropLabel_;
  QList<FormatChip*> cropChips_;
  // Resize.
  QWidget* resizeBlock_;
  ResizePreview* resizePreview_;
  QLabel* sizeLine_;
  QLabel* madeForLabel_;
  QList<FormatChip*> targetChips_;
  QLabel* targetCaption_;
  ConfigRow* fillRow_;
  ProcessButton* process_;
};

}  // namespace app::studio
