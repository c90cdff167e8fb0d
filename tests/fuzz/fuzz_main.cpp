// The process set-up of every fuzz executable: a private home, as the tests have, and the Qt
// application object the readers' event loops and worker threads need.

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The readers of stored files make and remove many small files per input; in memory that costs
  // a fraction of what a disk's file system takes.
  if (QFileInfo(QStringLiteral("/dev/shm")).isWritable()) setenv("TMPDIR", "/dev/shm", 1);
  static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/app-fuzz-home-XXXXXX"));
  const QByteArray root = home.path().toUtf8();
  setenv("HOME", root.constData(), 1);
  for (const char* sub : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    const QByteArray path = root + "/" + QByteArray(sub).toLower();
    QDir().mkpath(QString::fromUtf8(path));
    setenv(sub, path.constData(), 1);
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Readers log what they refuse; a log line per input would drown the fuzzer's own output.
  setenv("QT_LOGGING_RULES", "*=false", 1);
  static QCoreApplication application(*argc, *argv);
  return 0;
}
