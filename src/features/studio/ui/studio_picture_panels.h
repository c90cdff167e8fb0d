#pragma once

// The panels of the blur tool and the overlay tool, each over a video stage of the input. Blur:
// areas that stay put (the selected one in a box to drag and resize, the others plain and picked
// by a tap), or one area that follows tracking points, shown where the path puts it at the
// playhead and pinned there by dragging it or by the pin button. Overlay: captions or a logo drawn
// on the picture where they are selected and dragged, the caption list and the editor of the
// selected caption, or the logo picker and its size. They keep no settings: every control changes
// the studio state, which hands the panels their values again.

#include "features/studio/domain/studio_screen_state.h"
#include "features/studio/ui/studio_controls.h"
#include "features/studio/ui/studio_previews.h"

#include <QtCore/QList>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QFrame>

#include <functional>

class QLabel;
class QLineEdit;
class QSlider;
class QVBoxLayout;

namespace app::download_views {
class RangeSlider;
}

namespace app::studio {

class BlurBox;
class ConfigRow;
class FormatChip;
class ProcessButton;
class StudioScreenState;
class ToggleRow;

// The stage's aspect: the probed width over height, 16:9 without both or with a height below 1.
double pictureStageAspect(const StudioState& state);
// The face the stage previews a caption font key in: DejaVu and Liberation faces, the burned text
// taking fontconfig's default whatever the key.
QFont captionPreviewFont(const QString& key, double pixelSize);

// A chip with its label and a small close icon at its trailing end: a tap on the icon asks to
// delete, anywhere else it is a click.
class PictureChip final : public QAbstractButton {
  Q_OBJECT

 public:
  enum class Kind { area, key };
  PictureChip(Kind kind, QWidget* parent = nullptr);
  void setSelected(bool selected);
  bool selected() const { return selected_; }
  void setLook(const StudioLook& look);
  QAbstractButton* closeButton() const { return close_; }
  QSize sizeHint() const override;

 Q_SIGNALS:
  void deleteRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  Kind kind_;
  bool selected_ = false;
  StudioLook look_;
  QAbstractButton* close_;
};
// One blur area; one tracking point.
using AreaChip = PictureChip;
using KeyChip = PictureChip;

class BlurPanel final : public QFrame {
  Q_OBJECT

 public:
  BlurPanel(StudioScreenState* state, PreviewPlayers players, QWidget* parent = nullptr);
  // Shows the panel for the blur tool on a file with a picture; false (and hidden) otherwise.
  bool show(const StudioState& state, bool processEnabled);
  void setLook(const StudioLook& look);

  // For checks.
  VideoStage* stage() const { return stage_; }
  // The layer over the picture: the plain areas and the box of the selected (or moving) one.
  QWidget* stageLayer() const;
  BlurBox* areaBox() const;
  // A plain (unselected) area's rectangle in the layer's pixels; empty for the selected one.
  QRectF plainAreaRect(int index) const;
  ConfigRow* trackingRow() const { return trackingRow_; }
  ConfigRow* styleRow() const { return styleRow_; }
  QAbstractButton* addAreaButton() const { return addArea_; }
  QLabel* areaCount() const { return areaCount_; }
  const QList<PictureChip*>& areaChips() const { return areaChips_; }
  QAbstractButton* pinButton() const { return pin_; }
  QLabel* keyCount() const { return keyCount_; }
  const QList<PictureChip*>& keyChips() const { return keyChips_; }
  QLabel* noPointsCaption() const { return noPoints_; }
  QLabel* caption() const { return caption_; }
  QSlider* strengthSlider() const { return strength_; }
  QLabel* strengthValue() const { return strengthValue_; }
  ProcessButton* processButton() const { return process_; }

 Q_SIGNALS:
  void processRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();
  void ensureStage(const StudioState& state);
  void syncChips(QList<PictureChip*>& chips, QWidget* flow, PictureChip::Kind kind, int count);
  void positionReported(qint64 ms);

  StudioScreenState* state_;
  PreviewPlayers players_;
  StudioState shown_;
  bool processEnabled_ = true;
  bool syncing_ = false;
  StudioLook look_;
  QVBoxLayout* column_;
  VideoStage* stage_ = nullptr;
  class BlurStageLayer* layer_ = nullptr;
  QString stageKey_;
  QLabel* caption_;
  ConfigRow* trackingRow_;
  QWidget* areasBlock_;
  QLabel* areasLabel_;
  QLabel* areaCount_;
  class StudioButton* addArea_;
  QWidget* areaFlow_;
  QList<PictureChip*> areaChips_;
  QWidget* keysBlock_;
  QLabel* keysLabel_;
  QLabel* keyCount_;
  class StudioButton* pin_;
  QWidget* keyFlow_;
  QList<PictureChip*> keyChips_;
  QStringList shownKeyLabels_;
  QLabel* noPoints_;
  ConfigRow* styleRow_;
  QLabel* strengthLabel_;
  QLabel* strengthValue_;
  QSlider* strength_;
  ProcessButton* process_;
};

// One caption of the list: its number, its text and window, and a close button.
class CaptionRow final : public QAbstractButton {
  Q_OBJECT

 public:
  CaptionRow(QWidget* parent = nullptr);
  void set(int index, const Caption& caption, bool selected);
  void setLook(const StudioLook& look);
  QAbstractButton* closeButton() const { return close_; }
  QString shownText() const { return text_; }
  QString shownWindow() const { return window_; }
  QSize sizeHint() const override;

 Q_SIGNALS:
  void deleteRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int index_ = 0;
  bool selected_ = false;
  bool emptyText_ = false;
  QString text_;
  QString window_;
  StudioLook look_;
  QAbstractButton* close_;
};

class OverlayPanel final : public QFrame {
  Q_OBJECT

 public:
  OverlayPanel(StudioScreenState* state, PreviewPlayers players, QWidget* parent = nullptr);
  bool show(const StudioState& state, bool processEnabled);
  void setLook(const StudioLook& look);

  // For checks.
  VideoStage* stage() const { return stage_; }
  QWidget* stageLayer() const;
  // Where the layer draws a caption's box or the logo, in its pixels; empty when not drawn.
  QRectF captionBox(int index) const;
  QRectF logoBox() const;
  // How many times the layer has worked out a caption's look key (its text, font, size and colours).
  int captionLookKeysBuilt() const;
  Segmented* modeControl() const { return mode_; }
  QAbstractButton* addCaptionButton() const { return addCaption_; }
  QLabel* captionCount() const { return captionCount_; }
  const QList<CaptionRow*>& captionRows() const { return rows_; }
  QLabel* captionsHint() const { return captionsHint_; }
  QLineEdit* textField() const { return textField_; }
  QLabel* cutNotice() const { return cutNotice_; }
  Segmented* sizeControl() const { return size_; }
  const QList<QAbstractButton*>& swatches() const { return swatches_; }
  const QList<FormatChip*>& fontChips() const { return fontChips_; }
  ToggleRow* outlineRow() const { return outline_; }
  ToggleRow* barRow() const { return bar_; }
  ToggleRow* timedRow() const { return timed_; }
  download_views::RangeSlider* range() const { return range_; }
  QLabel* rangeStart() const { return rangeStart_; }
  QLabel* rangeLength() const { return rangeLength_; }
  QLabel* rangeEnd() const { return rangeEnd_; }
  QAbstractButton* logoButton() const { return logoButton_; }
  QLabel* logoName() const { return logoName_; }
  QLabel* logoHint() const { return logoHint_; }
  QLabel* logoSizeValue() const { return logoSizeValue_; }
  QSlider* logoSlider() const { return logoSlider_; }
  ProcessButton* processButton() const { return process_; }

 Q_SIGNALS:
  void processRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();
  void ensureStage(const StudioState& state);
  void edit(const std::function<void(Caption&)>& change);

  StudioScreenState* state_;
  PreviewPlayers players_;
  StudioState shown_;
  bool processEnabled_ = true;
  bool syncing_ = false;
  StudioLook look_;
  QVBoxLayout* column_;
  VideoStage* stage_ = nullptr;
  class CaptionStageLayer* layer_ = nullptr;
  QString stageKey_;
  Segmented* mode_;
  // Text mode.
  QWidget* textBlock_;
  QLabel* captionsLabel_;
  QLabel* captionCount_;
  class StudioButton* addCaption_;
  QWidget* rowsBox_;
  QList<CaptionRow*> rows_;
  QLabel* captionsHint_;
  QWidget* editorBlock_;
  QLineEdit* textField_;
  QLabel* cutNotice_;
  QLabel* sizeLabel_;
  Segmented* size_;
  QLabel* colourLabel_;
  QList<QAbstractButton*> swatches_;
  QLabel* fontLabel_;
  QList<FormatChip*> fontChips_;
  ToggleRow* outline_;
  ToggleRow* bar_;
  QLabel* dragHint_;
  ToggleRow* timed_;
  QWidget* rangeBlock_;
  download_views::RangeSlider* range_;
  QLabel* rangeStart_;
  QLabel* rangeLength_;
  QLabel* rangeEnd_;
  // Logo mode.
  QWidget* logoBlock_;
  class StudioButton* logoButton_;
  QLabel* logoName_;
  QLabel* logoHint_;
  QWidget* logoSizeBlock_;
  QLabel* logoSizeLabel_;
  QLabel* logoSizeValue_;
  QSlider* logoSlider_;
  ProcessButton* process_;
};

}  // namespace app::studio
