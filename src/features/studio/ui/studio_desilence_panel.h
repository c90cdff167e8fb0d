#pragma once

// The silence tool's panel: how aggressively pauses are found, a preview scan whose silences stand
// on a bar over the input's length with their count and total, and the process button. It keeps no
// settings: every control reports to the studio state, which hands the panel its values again.

#include "features/studio/domain/studio_screen_state.h"
#include "features/studio/ui/studio_controls.h"

#include <QtCore/QList>
#include <QtWidgets/QFrame>

#include <optional>

class QLabel;

namespace app::studio {

class ConfigRow;
class ProcessButton;

struct DesilencePanelValues {
  SilenceLevel level = SilenceLevel::balanced;
  bool scanning = false;
  std::optional<QList<MsRange>> silences;
  qint64 durationMs = 0;
};

// The removed parts of the bar as pixel runs (left, width): each silence at its place, at least
// one pixel wide, runs that touch joined, so that a hundred thousand silences cost the width of
// the bar to draw.
QList<std::pair<int, int>> silenceBoxes(const QList<MsRange>& silences, qint64 durationMs, int width);
// The caption key of a level.
QString desilenceCaptionKey(SilenceLevel level);

class SilenceTimeline final : public QWidget {
  Q_OBJECT

 public:
  explicit SilenceTimeline(QWidget* parent = nullptr);
  void set(const QList<MsRange>& silences, qint64 durationMs);
  void setLook(const StudioLook& look);
  QSize sizeHint() const override;
  const QList<std::pair<int, int>>& boxes() const { return boxes_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutBoxes();

  QList<MsRange> silences_;
  qint64 durationMs_ = 0;
  QList<std::pair<int, int>> boxes_;
  StudioLook look_;
};

class DesilencePanel final : public QFrame {
  Q_OBJECT

 public:
  explicit DesilencePanel(QWidget* parent = nullptr);
  void set(const DesilencePanelValues& values);
  void setLook(const StudioLook& look);
  const DesilencePanelValues& values() const { return values_; }

  // For checks: the parts as they stand.
  ConfigRow* levelRow() const { return levelRow_; }
  StudioButton* scanButton() const { return scan_; }
  StudioButton* rescanButton() const { return rescan_; }
  QWidget* previewBlock() const { return preview_; }
  QString summaryText() const;
  SilenceTimeline* timeline() const { return timeline_; }
  ProcessButton* processButton() const { return process_; }

 Q_SIGNALS:
  void levelChosen(SilenceLevel level);
  void scanRequested();
  void processRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();

  DesilencePanelValues values_;
  StudioLook look_;
  ConfigRow* levelRow_;
  StudioButton* scan_;
  QWidget* preview_;
  QLabel* previewLabel_;
  QLabel* summary_;
  SilenceTimeline* timeline_;
  QWidget* keptDot_;
  QLabel* kept_;
  QWidget* removedDot_;
  QLabel* removed_;
  StudioButton* rescan_;
  ProcessButton* process_;
};

}  // namespace app::studio
