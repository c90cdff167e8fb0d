#pragma once

// The merge tool's panel: the files in join order, each row with its kind and buttons to move it
// up, down or out (Alt+Up, Alt+Down and Delete on a focused row), adding files or finished
// downloads, dropping files anywhere on the panel, the cross-fade switch and its length, and the
// process button. It keeps no settings: every action reports to the studio state.

#include "features/studio/ui/studio_controls.h"

#include <QtCore/QList>
#include <QtCore/QStringList>
#include <QtWidgets/QFrame>

class QLabel;
class QSlider;
class QVBoxLayout;

namespace app::studio {

class MiniButton;
class ProcessButton;
class ToggleRow;

struct MergePanelValues {
  QStringList paths;
  bool audio = false;
  bool crossfade = false;
  double transitionSec = 0.7;
  // The press is probing or queueing: the list is held still.
  bool busy = false;
};

// One listed file.
class MergeRow final : public QWidget {
  Q_OBJECT

 public:
  MergeRow(int index, QWidget* parent = nullptr);
  void set(const QString& path, bool audio, bool first, bool last, bool busy);
  void setLook(const StudioLook& look);
  MiniButton* upButton() const { return up_; }
  MiniButton* downButton() const { return down_; }
  MiniButton* removeButton() const { return remove_; }
  QString shownName() const;

 Q_SIGNALS:
  void moveUp(int index);
  void moveDown(int index);
  void remove(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The kind icon, drawn again when the look or the kind changes.
  void paintKind();

  int index_;
  bool audio_ = false;
  bool busy_ = false;
  StudioLook look_;
  QLabel* kind_;
  QLabel* number_;
  QLabel* name_;
  MiniButton* up_;
  MiniButton* down_;
  MiniButton* remove_;
};

class MergePanel final : public QFrame {
  Q_OBJECT

 public:
  explicit MergePanel(QWidget* parent = nullptr);
  void set(const MergePanelValues& values);
  void setLook(const StudioLook& look);
  const MergePanelValues& values() const { return values_; }

  // For checks: the parts as they stand.
  const QList<MergeRow*>& rows() const { return rows_; }
  StudioButton* addButton() const { return add_; }
  StudioButton* fromDownloadsButton() const { return fromHome_; }
  ToggleRow* crossfadeRow() const { return crossfade_; }
  QSlider* transitionSlider() const { return transition_; }
  QLabel* hintLabel() const { return hint_; }
  ProcessButton* processButton() const { return process_; }

 Q_SIGNALS:
  void addFilesRequested();
  void addFromDownloadsRequested();
  void filesDropped(const QStringList& paths);
  void moveUpRequested(int index);
  void moveDownRequested(int index);
  void removeRequested(int index);
  void crossfadeChosen(bool on);
  void transitionChosen(double seconds);
  void processRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void render();
  void syncRows();

  MergePanelValues values_;
  StudioLook look_;
  bool dragOver_ = false;
  QVBoxLayout* rowsBox_;
  QList<MergeRow*> rows_;
  QLabel* empty_;
  StudioButton* add_;
  StudioButton* fromHome_;
  ToggleRow* crossfade_;
  QWidget* transitionBlock_;
  QLabel* transitionLabel_;
  QSlider* transition_;
  QLabel* hint_;
  ProcessButton* process_;
};

}  // namespace app::studio
