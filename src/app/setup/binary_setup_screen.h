#pragma once

// The first screen of a launch on which required media tools are missing: installs them with one
// bar for the whole set, explains a failure, offers a retry and a support request, and hands over
// to the main shell through the completion callback. The brand is an input so that every brand's
// look can be drawn in one run.

#include "core/config/brand_config.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QLabel;
class QScrollArea;

namespace app::setup {

struct BinarySetupEnvironment;
class BinarySetupController;
class BinarySetupView;
class SetupBackgroundPainter;

class BinarySetupScreen final : public QWidget {
  Q_OBJECT

 public:
  BinarySetupScreen(BinarySetupEnvironment environment, std::function<void()> onComplete, QWidget* parent = nullptr,
                    const core::BrandConfig& brand = core::BrandConfig::current());
  ~BinarySetupScreen() override;
  Q_DISABLE_COPY_MOVE(BinarySetupScreen)

  BinarySetupController& controller() { return *controller_; }
  BinarySetupView& view() { return *view_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();

  const core::BrandConfig& brand_;
  BinarySetupController* controller_;
  BinarySetupView* view_;
  QScrollArea* scroll_;
  std::unique_ptr<SetupBackgroundPainter> background_;
  bool started_ = false;
};

}  // namespace app::setup
