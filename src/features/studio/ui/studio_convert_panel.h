#pragma once

// The convert tool's panel: the offered formats as chips grouped by kind, a caption saying what
// the conversion does, then the setting of the format in force (the quality of a video, the bit
// rate of a lossy sound, a note for a lossless one, or the window of an animated picture). It
// keeps no settings: every control reports to the studio state, which hands the values back.

#include "conversion/conversion_records.h"
#include "features/studio/domain/studio_screen_state.h"
#include "features/studio/ui/studio_controls.h"
#include "features/studio/ui/studio_previews.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtWidgets/QFrame>

class QLabel;
class QSlider;

namespace app::studio {

class ConfigRow;
class FormatChip;
class MediaPreview;
class MiniButton;
class ProcessButton;

struct GifRangeValues {
  QString path;
  // 0 while not read.
  qint64 durationMs = 0;
  qint64 startMs = 0;
  qint64 lengthMs = 5000;
  qint64 maxLengthMs = 15000;
  int fps = 12;
  int width = 480;
  int seekToken = 0;
  qint64 seekMs = 0;
  QString roughSize;
};

// The lengths offered for a clip: those not longer than it, and one second always.
QList<qint64> gifOfferedLengths(qint64 durationMs);
// The start slider's top: the largest start, at least 1 so that the slider has a range.
qint64 gifLargestStart(qint64 durationMs, qint64 lengthMs);

// The part of a video that becomes the animation, its smoothness and size, and a rough size.
class GifRangePicker final : public QWidget {
  Q_OBJECT

 public:
  explicit GifRangePicker(QWidget* parent = nullptr);
  void set(const GifRangeValues& values);
  void setLook(const StudioLook& look);
  void setPlayers(PreviewPlayers players) { players_ = players; }

  // For checks.
  MediaPreview* preview() const { return preview_; }
  QLabel* readingNote() const { return reading_; }
  QLabel* summary() const { return summary_; }
  QSlider* startSlider() const { return startSlider_; }
  QSlider* lengthSlider() const { return lengthSlider_; }
  const QList<QAbstractButton*>& nudges() const { return nudges_; }
  MiniButton* playheadButton() const { return playhead_; }
  // The offered length chips, in order.
  QList<FormatChip*> lengthChips() const;
  Segmented* fpsControl() const { return fps_; }
  Segmented* widthControl() const { return width_; }
  QString roughSizeText() const;

 Q_SIGNALS:
  void startChosen(qint64 ms);
  void lengthChosen(qint64 ms);
  void fpsChosen(int fps);
  void widthChosen(int width);

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void render();

  GifRangeValues values_;
  StudioLook look_;
  PreviewPlayers players_;
  bool syncing_ = false;
  QLabel* reading_;
  QWidget* body_;
  QWidget* previewHost_;
  QPointer<MediaPreview> preview_;
  QWidget* summaryBox_;
  QLabel* summaryTitle_;
  QLabel* summary_;
  QLabel* startLabel_;
  QLabel* startValue_;
  QSlider* startSlider_;
  QLabel* scaleStart_;
  QLabel* scaleEnd_;
  QList<QAbstractButton*> nudges_;
  MiniButton* playhead_;
  QLabel* startHint_;
  QLabel* lengthLabel_;
  QLabel* lengthValue_;
  QList<FormatChip*> lengthChips_;
  QSlider* lengthSlider_;
  QLabel* lengthHint_;
  QLabel* fpsLabel_;
  Segmented* fps_;
  QLabel* widthLabel_;
  Segmented* width_;
  QWidget* sizeBox_;
  QLabel* sizeLabel_;
  QLabel* sizeValue_;
};

struct ConvertPanelValues {
  QList<conversion::OutputFormat> targets;
  conversion::OutputFormat inForce = conversion::OutputFormat::mp4;
  Quality quality = Quality::balanced;
  int audioKbps = 192;
  GifRangeValues gif;
  bool processEnabled = true;
};

// The caption's text for the format in force.
QString convertCaption(const ConvertPanelValues& values);

class ConvertPanel final : public QFrame {
  Q_OBJECT

 public:
  explicit ConvertPanel(QWidget* parent = nullptr);
  void set(const ConvertPanelValues& values);
  void setLook(const StudioLook& look);
  void setPlayers(PreviewPlayers players) { gif_->setPlayers(players); }
  const ConvertPanelValues& values() const { return values_; }

  // For checks: the parts as they stand.
  // The group headings shown, in order (empty for an unheaded group).
  QStringList groupHeadings() const;
  // The chips of every group, in order.
  QList<FormatChip*> formatChips() const;
  QLabel* caption() const { return caption_; }
  GifRangePicker* gifPicker() const { return gif_; }
  ConfigRow* qualityRow() const { return qualityRow_; }
  QLabel* losslessNote() const { return lossless_; }
  QWidget* bitrateBlock() const { return bitrateBlock_; }
  const QList<FormatChip*>& bitrateChips() const { return bitrateChips_; }
  ProcessButton* processButton() const { return process_; }

 Q_SIGNALS:
  void formatChosen(conversion::OutputFormat format);
  void qualityChosen(Quality quality);
  void bitrateChosen(int kbps);
  void gifStartChosen(qint64 ms);
  void gifLengthChosen(qint64 ms);
  void gifFpsChosen(int fps);
  void gifWidthChosen(int width);
  void processRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();
  void rebuildGroups();

  ConvertPanelValues values_;
  QList<conversion::OutputFormat> builtTargets_;
  StudioLook look_;
  struct Group {
    QLabel* heading;
    QWidget* chips;
    QList<QPair<conversion::OutputFormat, FormatChip*>> items;
  };
  QList<Group> groups_;
  QWidget* groupHost_;
  QLabel* caption_;
  GifRangePicker* gif_;
  ConfigRow* qualityRow_;
  QLabel* lossless_;
  QWidget* bitrateBlock_;
  QLabel* bitrateLabel_;
  QList<FormatChip*> bitrateChips_;
  ProcessButton* process_;
};

}  // namespace app::studio
