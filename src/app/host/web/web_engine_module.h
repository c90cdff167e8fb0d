#pragma once

// The engine module's entry: the plug-in object the app finds when it loads the module.

#include "features/browser/web/browser_engine.h"

#include <QtCore/QObject>

namespace app::host::web {

class WebEngineModule final : public QObject, public browser::BrowserEngineModule {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID APP_BROWSER_ENGINE_MODULE_IID)
  Q_INTERFACES(app::browser::BrowserEngineModule)

 public:
  std::unique_ptr<browser::BrowserEngine> createEngine(const browser::BrowserEngineSetup& setup) override;
  QString chromiumVersion() const override;
};

}  // namespace app::host::web
