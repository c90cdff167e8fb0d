#pragma once

// The panels of two tools that turn one medium into another: stills from a video (a preview to
// find the frame, one frame or a series, the interval and the picture type), and a video from a
// sound file (waveform in a colour, or a cover picture). They keep no settings: every control
// reports to the studio state, which hands the values back.

#include "features/studio/domain/studio_screen_state.h"
#include "features/studio/ui/studio_controls.h"
#include "features/studio/ui/studio_previews.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QFrame>

#include <optional>

class QLabel;

namespace app::studio {

class ConfigRow;
class FormatChip;
class MediaPreview;
class ProcessButton;

struct FramesPanelValues {
  QString path;
  bool every = false;
  int interval = 2;
  QString ext = QStringLiteral("jpg");
};

class FramesPanel final : public QFrame {
  Q_OBJECT

 public:
  explicit FramesPanel(QWidget* parent = nullptr);
  void set(const FramesPanelValues& values);
  void setLook(const StudioLook& look);
  void setPlayers(PreviewPlayers players) { players_ = players; }

  MediaPreview* preview() const { return preview_; }
  ConfigRow* modeRow() const { return modeRow_; }
  QLabel* caption() const { return caption_; }
  QWidget* intervalBlock() const { return intervalBlock_; }
  const QList<FormatChip*>& intervalChips() const { return intervalChips_; }
  const QList<FormatChip*>& typeChips() const { return typeChips_; }
  ProcessButton* processButton() const { return process_; }

 Q_SIGNALS:
  // Every position the preview reports; the state keeps it without a redraw.
  void playheadReported(qint64 ms);
  void modeChosen(bool every);
  void intervalChosen(int seconds);
  void typeChosen(const QString& ext);
  void processRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();

  FramesPanelValues values_;
  StudioLook look_;
  PreviewPlayers players_;
  QWidget* previewHost_;
  QPointer<MediaPreview> preview_;
  ConfigRow* modeRow_;
  QLabel* caption_;
  QWidget* intervalBlock_;
  QLabel* intervalLabel_;
  QList<FormatChip*> intervalChips_;
  QLabel* typeLabel_;
  QList<FormatChip*> typeChips_;
  ProcessButton* process_;
};

// The chosen cover: a thumbnail, the file's name, and an add or swap mark; a press picks anew.
class CoverImagePicker final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit CoverImagePicker(QWidget* parent = nullptr);
  void setPath(const std::optional<QString>& path);
  void setLook(const StudioLook& look);
  QSize sizeHint() const override;
  // The thumbnail as drawn; null when there is none or the file cannot be shown.
  const QImage& thumbnail() const { return thumb_; }
  QString shownName() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  std::optional<QString> path_;
  QImage thumb_;
  StudioLook look_;
};

// Reads a picture scaled to cover `size` (device pixels) without holding the whole of a huge one;
// null when it cannot be read.
QImage coverThumbnail(const QString& path, const QSize& size);

struct AudioVidPanelValues {
  QString path;
  AudioVidMode mode = AudioVidMode::waveform;
  QString colour = QStringLiteral("cyan");
  std::optional<QString> coverPath;
};

class AudioVidPanel final : public QFrame {
  Q_OBJECT

 public:
  explicit AudioVidPanel(QWidget* parent = nullptr);
  void set(const AudioVidPanelValues& values);
  void setLook(const StudioLook& look);
  void setPlayers(PreviewPlayers players) { players_ = players; }

  MediaPreview* preview() const { return preview_; }
  ConfigRow* modeRow() const { return modeRow_; }
  QLabel* caption() const { return caption_; }
  QWidget* coverBlock() const { return coverBlock_; }
  CoverImagePicker* coverPicker() const { return cover_; }
  QWidget* colourBlock() const { return colourBlock_; }
  const QList<QAbstractButton*>& swatches() const { return swatches_; }
  ProcessButton* processButton() const { return process_; }

 Q_SIGNALS:
  void modeChosen(AudioVidMode mode);
  void colourChosen(const QString& name);
  void coverPickRequested();
  void processRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();

  AudioVidPanelValues values_;
  StudioLook look_;
  PreviewPlayers players_;
  QWidget* previewHost_;
  QPointer<MediaPreview> preview_;
  ConfigRow* modeRow_;
  QLabel* caption_;
  QWidget* coverBlock_;
  QLabel* coverLabel_;
  CoverImagePicker* cover_;
  QWidget* colourBlock_;
  QLabel* colourLabel_;
  QList<QAbstractButton*> swatches_;
  ProcessButton* process_;
};

}  // namespace app::studio
