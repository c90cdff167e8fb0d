#include "app/host/web/web_engine_module.h"

#include "app/host/web/web_engine.h"

#include <QtCore/QCoreApplication>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <QtGui/QOpenGLContext>
#include <QtGui/QSurfaceFormat>

// Exported by QtGui for the web engine and the quick widgets; declared in a header Qt keeps private.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();

namespace app::host::web {
namespace {

void deleteShareContext() {
  QOpenGLContext* context = qt_gl_global_share_context();
  qt_gl_set_global_share_context(nullptr);
  delete context;
}

// The engine composites its pages through contexts that share with one global context. The engine
// creates that context itself only when it is loaded before the application object; the module is
// loaded later, on first use, so it does the same here, before the first profile. Doing it at start
// instead would load the GL driver in every run, browser or not.
void shareGlContexts() {
  if (qt_gl_global_share_context() != nullptr) return;
  auto* context = new QOpenGLContext();
  context->setFormat(QSurfaceFormat::defaultFormat());
  context->create();
  qt_gl_set_global_share_context(context);
  qAddPostRoutine(deleteShareContext);
  // What the views and widgets look for before they share.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace

std::unique_ptr<browser::BrowserEngine> WebEngineModule::createEngine(const browser::BrowserEngineSetup& setup) {
  shareGlContexts();
  return std::make_unique<WebEngine>(setup);
}

QString WebEngineModule::chromiumVersion() const { return QString::fromLatin1(qWebEngineChromiumVersion()); }

}  // namespace app::host::web
