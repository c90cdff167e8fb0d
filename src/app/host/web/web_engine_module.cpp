#include "app/host/web/web_engine_module.h"

#include "app/host/web/web_engine.h"

namespace app::host::web {

std::unique_ptr<browser::BrowserEngine> WebEngineModule::createEngine(const browser::BrowserEngineSetup& setup) {
  return std::make_unique<WebEngine>(setup);
}

}  // namespace app::host::web
