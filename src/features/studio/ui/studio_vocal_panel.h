#pragma once

// The vocals tool's panel: what centre cancelling does, whether the bass is kept, and the process
// button. It keeps no settings: the toggle reports to the studio state.

#include "features/studio/ui/studio_controls.h"

#include <QtWidgets/QFrame>

class QLabel;

namespace app::studio {

class ProcessButton;
class ToggleRow;

class VocalPanel final : public QFrame {
  Q_OBJECT

 public:
  explicit VocalPanel(QWidget* parent = nullptr);
  void set(bool keepBass);
  void setLook(const StudioLook& look);

  // For checks: the parts as they stand.
  ToggleRow* bassRow() const { return bass_; }
  ProcessButton* processButton() const { return process_; }

 Q_SIGNALS:
  void keepBassChosen(bool on);
  void processRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();

  bool keepBass_ = true;
  StudioLook look_;
  QLabel* caption_;
  ToggleRow* bass_;
  ProcessButton* process_;
};

}  // namespace app::studio
