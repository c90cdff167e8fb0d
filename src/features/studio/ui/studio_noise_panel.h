#pragma once

// The noise removal tool's panel: the method and its caption, the neural engine's card while the
// Max method has no engine, the strength, and the process button. It keeps no settings: every
// choice reports to the studio state.

#include "features/studio/domain/studio_screen_state.h"
#include "features/studio/ui/studio_controls.h"

#include <QtWidgets/QFrame>

class QLabel;
class QProgressBar;

namespace app::studio {

class ConfigRow;
class ProcessButton;

struct NoisePanelValues {
  NoiseMethod method = NoiseMethod::balanced;
  NoiseStrength strength = NoiseStrength::medium;
  bool engineReady = false;
  bool downloading = false;
  double progress = 0.0;  // 0..1
  // Without the application's speech model Voice runs as Balanced, and the panel says so.
  bool voiceModelShipped = true;
};

// The card that offers the neural engine's download and shows its progress.
class MaxEngineCard final : public QFrame {
  Q_OBJECT

 public:
  explicit MaxEngineCard(QWidget* parent = nullptr);
  void set(bool downloading, double progress);
  void setLook(const StudioLook& look);

  StudioButton* downloadButton() const { return download_; }
  QProgressBar* progressBar() const { return bar_; }
  QString progressText() const;

 Q_SIGNALS:
  void downloadRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();

  bool downloading_ = false;
  double progress_ = 0.0;
  StudioLook look_;
  QLabel* sparkle_;
  QLabel* title_;
  QLabel* body_;
  QProgressBar* bar_;
  QLabel* progressText_;
  StudioButton* download_;
};

// The caption under the method: the method's text with the strength word.
QString noiseMethodCaption(NoiseMethod method, NoiseStrength strength);

class NoisePanel final : public QFrame {
  Q_OBJECT

 public:
  explicit NoisePanel(QWidget* parent = nullptr);
  void set(const NoisePanelValues& values);
  void setLook(const StudioLook& look);

  // For checks: the parts as they stand.
  ConfigRow* methodRow() const { return methodRow_; }
  ConfigRow* strengthRow() const { return strengthRow_; }
  MaxEngineCard* engineCard() const { return card_; }
  QLabel* maxHint() const { return maxHint_; }
  QLabel* voiceNote() const { return voiceNote_; }
  ProcessButton* processButton() const { return process_; }

 Q_SIGNALS:
  void methodChosen(app::studio::NoiseMethod method);
  void strengthChosen(app::studio::NoiseStrength strength);
  void downloadRequested();
  void processRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();

  NoisePanelValues values_;
  StudioLook look_;
  ConfigRow* methodRow_;
  QLabel* voiceNote_;
  MaxEngineCard* card_;
  ConfigRow* strengthRow_;
  QLabel* maxHint_;
  ProcessButton* process_;
};

}  // namespace app::studio
