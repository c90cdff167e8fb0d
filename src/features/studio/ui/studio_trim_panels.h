#pragma once

// The panels of the trim, speed and loop tools, over one holder that the screen shows for any of
// the three. They keep no settings: each control changes the studio state, which hands the
// panels their values again. Each panel has a preview of the input, made anew for a new input.

#include "features/studio/domain/studio_screen_state.h"
#include "features/studio/ui/studio_controls.h"
#include "features/studio/ui/studio_previews.h"

#include <QtCore/QList>
#include <QtWidgets/QFrame>

class QLabel;
class QVBoxLayout;

namespace app::download_views {
class RangeSlider;
}

namespace app::studio {

class FormatChip;
class ProcessButton;
class ConfigRow;
class StudioScreenState;

// "2" for 2.0, else the shortest text that reads back as the number ("0.25", "1.3333333333333333").
QString speedFmt(double factor);
// The speed panel's caption, translated.
QString speedCaption(double factor);
inline constexpr double kSpeedFactors[] = {0.25, 0.5, 0.75, 1.25, 1.5, 2.0, 3.0, 4.0};
inline constexpr int kLoopTimes[] = {2, 3, 4, 5, 10};

// A removable cut: scissors, its range and a close mark.
class CutChip final : public QWidget {
  Q_OBJECT

 public:
  explicit CutChip(QWidget* parent = nullptr);
  void setLabel(const QString& label);
  QString label() const { return label_; }
  void setLook(const StudioLook& look);
  QSize sizeHint() const override;
  // The close mark, for tests and the keyboard.
  QRect closeRect() const;

 Q_SIGNALS:
  void removeRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString label_;
  StudioLook look_;
};

class TrimToolPanels final : public QFrame {
  Q_OBJECT

 public:
  TrimToolPanels(StudioScreenState* state, PreviewPlayers players, QWidget* parent = nullptr);
  // Shows the panel of the state's tool; false (and hidden) for any other tool.
  bool show(const StudioState& state, bool processEnabled);
  void setLook(const StudioLook& look);

  // For checks.
  MediaPreview* preview() const { return preview_; }
  Segmented* trimMode() const { return trimMode_; }
  download_views::RangeSlider* range() const { return range_; }
  QLabel* noDuration() const { return noDuration_; }
  const QList<QLabel*>& statValues() const { return statValues_; }
  QWidget* addCutButton() const;
  const QList<CutChip*>& cutChips() const { return cutChips_; }
  QLabel* cutSummary() const { return cutSummary_; }
  const QList<FormatChip*>& speedChips() const { return speedChips_; }
  const QList<FormatChip*>& loopChips() const { return loopChips_; }
  ConfigRow* loopModeRow() const { return loopMode_; }
  QLabel* caption() const { return caption_; }
  ProcessButton* processButton() const { return process_; }

 Q_SIGNALS:
  void processRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();
  void ensurePreview(const StudioState& state);

  StudioScreenState* state_;
  PreviewPlayers players_;
  StudioState shown_;
  bool processEnabled_ = true;
  StudioLook look_;
  bool syncing_ = false;
  QVBoxLayout* column_;
  MediaPreview* preview_ = nullptr;
  QString previewKey_;
  bool previewMarks_ = false;
  QLabel* noDuration_;
  // Trim.
  QWidget* trimBlock_;
  Segmented* trimMode_;
  QList<QLabel*> statLabels_;
  QList<QLabel*> statValues_;
  // The clock shape the values are sized for.
  QString statShape_;
  download_views::RangeSlider* range_;
  QWidget* cutBlock_;
  TimelineBar* timeline_;
  StudioButton* addCut_;
  QWidget* chipHolder_;
  QList<CutChip*> cutChips_;
  QLabel* cutSummary_;
  // Speed.
  QWidget* speedBlock_;
  QLabel* speedLabel_;
  QList<FormatChip*> speedChips_;
  // Loop.
  ConfigRow* loopMode_;
  QWidget* loopBlock_;
  QLabel* loopLabel_;
  QList<FormatChip*> loopChips_;
  QLabel* caption_;
  ProcessButton* process_;
};

}  // namespace app::studio
