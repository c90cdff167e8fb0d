#pragma once

// The time range section's content: the ffmpeg warning, the two-thumb slider, the start and end
// fields, the length line and the chapter chips. It shows a panel state and reports the user's
// intents; the panel applies them to its state and calls sync again.

#include "features/downloads/records/video_info.h"

#include <QtCore/QList>
#include <QtWidgets/QWidget>

class QLabel;
class QLineEdit;

namespace app::download_views {

struct ConfigPreferencesPanelState;
class RangeSlider;
class SelectableChip;

class TimeRangeSection final : public QWidget {
  Q_OBJECT

 public:
  explicit TimeRangeSection(QWidget* parent = nullptr);

  // Divisions of the slider for a duration: its whole seconds, at least 1 and at most 10000.
  static int divisionsFor(downloads::Duration total);

  void sync(const ConfigPreferencesPanelState& state, downloads::Duration total, const QList<downloads::ChapterInfo>& chapters,
            bool ffmpegAvailable);

  RangeSlider* slider() const { return slider_; }
  QLineEdit* startField() const { return startField_; }
  QLineEdit* endField() const { return endField_; }
  QLabel* lengthLine() const { return length_; }
  QWidget* warning() const { return warning_; }
  QList<SelectableChip*> chapterChips() const { return chapterChips_; }

 Q_SIGNALS:
  void sliderMoved(qint64 startSeconds, qint64 endSeconds);
  void startEdited(const QString& text);
  void endEdited(const QString& text);
  void startFinished();
  void endFinished();
  void chapterChosen(int index);
  // Chapter chips were made again.
  void chipsChanged();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuildChapters(const QList<downloads::ChapterInfo>& chapters);
  void retranslate();

  QWidget* warning_;
  QLabel* warningText_;
  RangeSlider* slider_;
  QLabel* startLabel_;
  QLabel* endLabel_;
  QLineEdit* startField_;
  QLineEdit* endField_;
  QLabel* arrow_;
  QLabel* length_;
  QLabel* chapterCaption_;
  QWidget* chapterBox_;
  QList<SelectableChip*> chapterChips_;
  QList<downloads::ChapterInfo> chapters_;
  bool dark_ = false;
};

}  // namespace app::download_views
