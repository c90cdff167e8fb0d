#pragma once

// The browser destination: gets the web engine ready the first time it is shown, then shows the
// browser screen; a missing engine runtime names the packages to install, with a retry.

#include "core/errors/result.h"

#include <QtWidgets/QWidget>

#include <functional>

namespace app::browser {

class BrowserEngine;

class BrowserDestination final : public QWidget {
  Q_OBJECT

 public:
  // Loads the engine (once; a later call after a success returns the same engine).
  using Prepare = std::function<core::Result<BrowserEngine*>()>;
  using BuildScreen = std::function<QWidget*(BrowserEngine& engine, QWidget* parent)>;

  enum class Stage { pending, ready, failed };

  BrowserDestination(Prepare prepare, BuildScreen buildScreen, QWidget* parent = nullptr);
  ~BrowserDestination() override;
  Q_DISABLE_COPY_MOVE(BrowserDestination)

  Stage stage() const { return stage_; }
  QWidget* screen() const { return screen_; }
  // Forgets the failed preparation and starts it again.
  void retry();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ensureEnvironment();
  void showProgress();
  void showFailure();
  void replaceContent(QWidget* content);

  Prepare prepare_;
  BuildScreen buildScreen_;
  Stage stage_ = Stage::pending;
  bool started_ = false;
  core::ExceptionPtr failure_;
  QWidget* content_ = nullptr;
  QWidget* screen_ = nullptr;
};

}  // namespace app::browser
