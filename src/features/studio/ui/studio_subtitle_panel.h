#pragma once

// The subtitle tool's panel: exactly one of four sections under the preview (the transcription
// card, the reading row, the cue editor of the open track, or the track list with the apply
// button). It owns no subtitle data: it shows `StudioSubtitleTool::state()` and calls the tool.
// Widgets stay in place across the tool's changes so the cue editor keeps focus while typing.

#include "core/utils/task_forward.h"
#include "features/studio/ui/studio_controls.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QPointer>
#include <QtWidgets/QFrame>

#include <functional>
#include <optional>

class QLabel;
class QListView;
class QPlainTextEdit;
class QProgressBar;
class QStackedWidget;
class QVBoxLayout;

namespace app::conversion {
struct SubtitleLine;
}

namespace app::controls {
class ProgressRing;
}

namespace app::studio {

class AddTrackDialog;
class StudioSubtitleTool;
class TranscribeProgress;

// The first cue holding `ms` (both ends inclusive), or -1.
int subActiveAt(const QList<conversion::SubtitleLine>& lines, qint64 ms);
// The cue the picture shows at `ms`: the first whose trimmed text is not empty and that holds it, or -1.
int subOverlayLine(const QList<conversion::SubtitleLine>& lines, qint64 ms);
// The overlay's font size for a video area of that height.
int subOverlayFontSize(int areaHeight);

// The editor's cue rows over the open track; rows are repainted, never rebuilt, as the playhead moves.
class SubLineModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  SubLineModel(const StudioSubtitleTool* tool, QObject* parent);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // Resets when the number of cues changed, else repaints every row.
  void refresh();
  int activeRow() const { return active_; }
  void setPlayhead(qint64 ms);

 private:
  const QList<conversion::SubtitleLine>* lines() const;
  const StudioSubtitleTool* tool_;
  int rows_ = 0;
  int active_ = -1;
};

class SubtitlePanel final : public QFrame {
  Q_OBJECT

 public:
  enum class Section { progress, reading, editor, tracks };

  // `pickLanguage` runs the language picker for a current key; absent: the app's picker dialog.
  using LanguagePicker = std::function<std::optional<QString>(QWidget* context, const QString& current)>;
  SubtitlePanel(StudioSubtitleTool* tool, const StudioLook& look, QWidget* parent = nullptr);

  void setLook(const StudioLook& look);
  void setLanguagePicker(LanguagePicker picker) { pickLanguage_ = std::move(picker); }
  // The subtitle file an import reads; none when the user chose nothing.
  using FilePicker = std::function<QCoro::Task<std::optional<QString>>(QWidget* context)>;
  void setFilePicker(FilePicker picker) { pickFile_ = std::move(picker); }
  // The preview over the sections; the panel keeps it across sections. A new one replaces the old.
  void setStage(QWidget* stage);
  QWidget* stage() const { return stage_; }
  // Shows the add-track dialog and hands its choice to the tool.
  QCoro::Task<void> addTrackDialog();
  // The preview's position: stored in the tool and marks the active cue.
  void setPosition(qint64 ms);

  Section section() const;
  StudioButton* applyButton() const { return apply_; }
  StudioButton* addTrackButton() const { return addTrack_; }
  QLabel* trackCountLabel() const { return trackCount_; }
  QLabel* editingLabel() const { return editing_; }
  QListView* lineView() const { return lineView_; }
  QPlainTextEdit* lineEditor() const { return lineText_; }
  QLabel* timeLabel(int which) const { return which == 0 ? startTime_ : endTime_; }
  QLabel* badTimingLabel() const { return badTiming_; }
  QLabel* readingLabel() const { return reading_; }
  controls::ProgressRing* readingSpinner() const { return readingSpinner_; }
  // The track rows' buttons, by track and action name ("edit", "remove", "language", "back",
  // "forward", "export", "burn").
  StudioButton* trackAction(int track, const QString& action) const;
  // The timing rows' buttons: "-100", "-10", "+10", "+100", "playhead".
  StudioButton* timingAction(int which, const QString& action) const;
  StudioButton* editorAction(const QString& action) const;
  TranscribeProgress* progressCard() const { return progress_; }
  // The add-track dialog while it is open.
  AddTrackDialog* openAddTrackDialog() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  void rebuildTrackRows();
  void refreshEditor();
  void retranslate();
  void renameTrackAt(int track);
  QWidget* makeTimingRow(int which, QLabel** time);
  StudioButton* makeButton(StudioButton::Kind kind, const QString& name, std::function<void()> onTap,
                           QWidget* parent = nullptr);

  QPointer<StudioSubtitleTool> tool_;
  StudioLook look_;
  LanguagePicker pickLanguage_;
  FilePicker pickFile_;
  QVBoxLayout* column_;
  QWidget* stageSlot_;
  QPointer<QWidget> stage_;
  QStackedWidget* sections_;
  TranscribeProgress* progress_;
  QPointer<AddTrackDialog> addDialog_;
  // reading
  controls::ProgressRing* readingSpinner_;
  QLabel* reading_;
  // tracks
  QLabel* tracksTitle_;
  QLabel* trackCount_;
  QLabel* listHint_;
  QVBoxLayout* rows_;
  QList<QWidget*> rowWidgets_;
  int shownTrackRows_ = -1;
  StudioButton* addTrack_;
  StudioButton* apply_;
  QLabel* saveHint_;
  // editor
  QLabel* editing_;
  QLabel* lineCount_;
  SubLineModel* lineModel_;
  QListView* lineView_;
  QWidget* selectedBox_;
  QPlainTextEdit* lineText_;
  QLabel* startLabel_;
  QLabel* endLabel_;
  QLabel* startTime_;
  QLabel* endTime_;
  QLabel* badTiming_;
  QHash<QString, StudioButton*> buttons_;
  int shownSelection_ = -2;
  bool settingText_ = false;
};

}  // namespace app::studio
