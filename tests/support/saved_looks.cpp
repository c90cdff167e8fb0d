/*
 * Compares a drawn image pixel by pixel with a saved PNG in the source tree, or rewrites that PNG
 * when SAVE_LOOKS is set and not empty. Moving the pointer away beforehand keeps hover effects out
 * of the picture.
 */
#include "support/saved_looks.h"

#include "support/build_paths.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include <gtest/gtest.h>

namespace app::testing {

void movePointerAway() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) QCursor::setPos(screen->geometry().bottomRight());
  QElapsedTimer waited;
  // Events are processed for at least 100 ms, so that what the pointer's move causes can be
  // handled before drawing.
  waited.start();
  while (waited.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void expectSavedLook(const QImage& drawn, const QString& name) {
  const QString saved = sourcePath(QStringLiteral("tests/fixtures/looks/") + name + QStringLiteral(".png"));
  // Both images are brought to the same 32-bit format, because the loop below reads each scan line
  // as QRgb values.
  const QImage picture = drawn.convertToFormat(QImage::Format_ARGB32);
  if (!qEnvironmentVariableIsEmpty("SAVE_LOOKS")) {
    QDir().mkpath(QFileInfo(saved).absolutePath());
    EXPECT_TRUE(picture.save(saved)) << saved.toStdString();
    return;
  }
  const QImage expected = QImage(saved).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(expected.isNull()) << "no saved picture " << saved.toStdString();
  int differing = 0;
  // Different sizes skip the count, which stays 0; the size is therefore tested again below.
  if (expected.size() == picture.size()) {
    for (int y = 0; y < picture.height(); ++y) {
      const auto* a = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
      const auto* b = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
      for (int x = 0; x < picture.width(); ++x) differing += a[x] != b[x] ? 1 : 0;
    }
  }
  if (expected.size() != picture.size() || differing > 0) {
    // The drawn picture is kept beside the other screenshots, to be compared by eye with the saved
    // one.
    const QString left = QDir(screenshotDirectory()).filePath(name + QStringLiteral("_drawn.png"));
    picture.save(left);
    ADD_FAILURE() << name.toStdString() << ": " << picture.width() << "x" << picture.height() << " drawn, "
                  << expected.width() << "x" << expected.height() << " saved, " << differing
                  << " pixels differ; the drawn one is " << left.toStdString();
  }
}

}  // namespace app::testing
