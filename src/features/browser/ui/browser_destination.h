#pragma once

// What the shell's browser destination shows: the browser screen once the page engine is there,
// else a state view naming what is missing, with a retry that looks again.

#include "core/config/brand_config.h"
#include "features/browser/web/app_web_view_controller.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

namespace app::browser {

class BrowserNavigationHandOff;
class BrowserPreferences;
class BrowserScreen;
class BrowserTabNotifier;

struct BrowserDestinationDependencies {
  std::shared_ptr<BrowserTabNotifier> tabs;
  std::shared_ptr<BrowserPreferences> preferences;
  std::shared_ptr<BrowserNavigationHandOff> handOff;
  // The page engine's factory; empty while the engine is not available.
  std::function<AppWebViewControllerFactory()> engine;
  core::Brand brand = core::BrandConfig::current().brand();
};

class BrowserDestination final : public QWidget {
  Q_OBJECT

 public:
  explicit BrowserDestination(BrowserDestinationDependencies dependencies, QWidget* parent = nullptr);

  // None while the engine is missing.
  BrowserScreen* screen() const { return screen_; }
  void retry();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void build();

  BrowserDestinationDependencies deps_;
  BrowserScreen* screen_ = nullptr;
  QWidget* missing_ = nullptr;
};

}  // namespace app::browser
