#pragma once

// The dialog benches share benchmark's own main; the application is made on first use.

#include "app/startup/local_time_zone.h"
#include "core/config/brand_config.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtWidgets/QDialog>
#include <QtWidgets/QApplication>

#include <cstdlib>
#include <functional>
#include <memory>

namespace app::bench {

inline QApplication& configBenchApplication() {
  static int argc = 1;
  static char name[] = "dialogs_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // As the application's start does.
    app::core::pinLocalTimeZone();
    // A bench executable with a main of its own may have made the application already.
    auto* created = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!created) created = new QApplication(argc, argv);
    app::theme::AppTheme::apply(app::theme::AppTheme::lightTheme(app::core::Brand::tarnu), false);
    return created;
  }();
  return *application;
}

inline void configBenchSettle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// Notes the first paint of the watched window.
class DialogBenchFirstPaint final : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return QObject::eventFilter(watched, event);
  }
};

// From before construction until the dialog has painted and the loop is idle, in ms.
inline double dialogShowToFirstFrameMs(const std::function<QDialog*()>& make) {
  QElapsedTimer clock;
  clock.start();
  std::unique_ptr<QDialog> dialog(make());
  DialogBenchFirstPaint paint;
  dialog->installEventFilter(&paint);
  dialog->QDialog::show();
  while (!paint.painted && clock.elapsed() < 5000) configBenchSettle();
  configBenchSettle();
  const double ms = clock.nsecsElapsed() / 1e6;
  dialog->removeEventFilter(&paint);
  dialog->hide();
  return ms;
}

}  // namespace app::bench
