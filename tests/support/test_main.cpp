#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

// Every test executable runs with a private home and XDG folders, so that nothing a test does
// reaches the user's real files, and with a QApplication on the offscreen platform unless a
// display was given on purpose (Xvfb areas).
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);

  QTemporaryDir home(QDir::tempPath() + QStringLiteral("/app-test-home-XXXXXX"));
  if (!home.isValid()) return 2;
  const QByteArray root = home.path().toUtf8();
  setenv("HOME", root.constData(), 1);
  for (const char* sub : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    const QByteArray path = root + "/" + QByteArray(sub).toLower();
    QDir().mkpath(QString::fromUtf8(path));
    setenv(sub, path.constData(), 1);
  }
  const QByteArray runtime = root + "/runtime";
  QDir().mkpath(QString::fromUtf8(runtime));
  QFile::setPermissions(QString::fromUtf8(runtime), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
  if (!getenv("DISPLAY") && !getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
