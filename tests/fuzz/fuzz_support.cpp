#include "fuzz_support.h"
#include "fuzz_tasks.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace app::fuzz {

std::vector<TargetEntry>& registeredTargets() {
  static std::vector<TargetEntry> targets;
  return targets;
}

TargetRegistration::TargetRegistration(const char* name, TargetFunction function) {
  registeredTargets().push_back({name, function});
}

namespace {
std::vector<QString>& brokenPromises() {
  static std::vector<QString> promises;
  return promises;
}
}  // namespace

void promiseBroken(const char* what, const char* file, int line) {
  const QString text = QStringLiteral("%1:%2: %3").arg(QString::fromUtf8(file)).arg(line).arg(QString::fromUtf8(what));
#ifdef APP_FUZZ_REPLAY
  brokenPromises().push_back(text);
#else
  std::fprintf(stderr, "broken promise: %s\n", qPrintable(text));
  std::abort();
#endif
}

std::vector<QString> takeBrokenPromises() { return std::exchange(brokenPromises(), {}); }

QString freshFolder() {
  static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/app-fuzz-XXXXXX"));
  const QString folder = root.path() + QStringLiteral("/run");
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  return folder;
}

void waitForTask(QCoro::Task<> task) {
  bool finished = false;
  QEventLoop loop;
  QCoro::Task<> running = [](QCoro::Task<> inner, bool& done, QEventLoop& events) -> QCoro::Task<> {
    co_await std::move(inner);
    done = true;
    events.quit();
  }(std::move(task), finished, loop);
  if (!finished) {
    // A timer of this frame: a single-shot one would outlive the input, and memory an input leaves
    // behind makes libFuzzer run a full leak check after it.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(60'000);
    loop.exec();
  }
  if (!finished) {
    std::fprintf(stderr, "a reader's task did not finish within a minute\n");
    std::abort();
  }
  settle();
}

void settle() {
  // Objects the reader's awaits left for deletion (future watchers, finished replies), and the
  // work items the pool still holds after handing over their results.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  while (QThreadPool::globalInstance()->activeThreadCount() > 0) QThread::yieldCurrentThread();
}

bool writeFile(const QString& path, const QByteArray& contents) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

}  // namespace app::fuzz
