#pragma once

// The presentation of the tool setup: artwork, texts and the status area with the controls of the
// current state. It holds no decisions; it shows a BinarySetupViewModel and reports the user's
// intents as signals.

#include "app/setup/binary_setup_state.h"

#include <QtWidgets/QProgressBar>
#include <QtWidgets/QWidget>

#include <optional>

class QElapsedTimer;
class QLabel;
class QPushButton;
class QTimer;

namespace app::core {
class BrandConfig;
}  // namespace app::core

namespace app::setup {

class BinarySetupArtwork;

struct BinarySetupViewModel {
  BinarySetupVisualState visualState = BinarySetupVisualState::preparing;
  double progress = 0.0;
  bool indeterminate = true;
  bool canRetry = false;
  bool continueEnabled = false;
  std::optional<core::BinaryUpdateErrorCode> errorCode;
  BinarySetupTexts texts;
  // Tools to offer through the system's package manager.
  QList<core::BinaryType> packageTools;

  static BinarySetupViewModel from(const BinarySetupState& state, const QString& appName);
  bool operator==(const BinarySetupViewModel&) const = default;
};

// The overall bar: 8 high with fully rounded ends; a sliding segment while the size is unknown.
class SetupProgressBar final : public QProgressBar {
  Q_OBJECT
 public:
  explicit SetupProgressBar(QWidget* parent = nullptr);
  ~SetupProgressBar() override;

  void setFraction(double fraction);
  void setIndeterminate(bool indeterminate);
  bool isIndeterminate() const { return indeterminate_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void updateAnimation();

  bool indeterminate_ = false;
  QTimer* animation_;
  std::unique_ptr<QElapsedTimer> clock_;
};

class BinarySetupView final : public QWidget {
  Q_OBJECT
 public:
  explicit BinarySetupView(const core::BrandConfig& brand, QWidget* parent = nullptr);
  ~BinarySetupView() override;

  void show(const BinarySetupViewModel& model);
  const BinarySetupViewModel& model() const { return model_; }

 Q_SIGNALS:
  void retryRequested();
  void retrySkippedRequested();
  void continueRequested();
  void contactSupportRequested();
  // The status area's new announcement, as sent to assistive technology.
  void statusAnnounced(const QString& text);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void applyColours();
  void announce(const QString& text);
  void showPackageLines();

  BinarySetupViewModel model_;
  bool shown_ = false;
  bool focusRetryPending_ = false;
  BinarySetupArtwork* artwork_;
  QLabel* title_;
  QLabel* subtitle_;
  QWidget* status_;
  QWidget* limited_;
  QWidget* failed_;
  QPushButton* retrySkipped_;
  QPushButton* continue_;
  SetupProgressBar* progress_;
  QLabel* completeIcon_;
  QPushButton* retry_;
  QPushButton* contactSupport_;
  QWidget* packageHint_;
  QLabel* packageList_;
  QLabel* installCommand_;
  QPushButton* copyCommand_;
};

}  // namespace app::setup
