#pragma once

// Helpers for tests that drive coroutines and real child processes from the test's event loop.

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QThread>

#include <chrono>
#include <functional>
#include <optional>

namespace app::testing {

// Runs the event loop until `task` has finished and answers its value.
template <typename T>
T await(QCoro::Task<T>&& task) {
  std::optional<T> result;
  [](QCoro::Task<T> awaited, std::optional<T>& out) -> QCoro::Task<void> {
    out.emplace(co_await awaited);
  }(std::move(task), result);
  while (!result) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  return *std::move(result);
}

// Lets queued deliveries and the coroutines they resume run.
inline void drainEvents() {
  for (int round = 0; round < 10; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Runs the event loop until `condition` holds or `limit` passes; answers whether it held.
inline bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  QDeadlineTimer deadline(limit);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// Keeps the event loop running for `duration`.
inline void runFor(std::chrono::milliseconds duration) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < duration.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
}

// The pid a script wrote to `path` (a line ending in a newline), or -1 when none came in time.
inline qint64 readPidFile(const QString& path, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  qint64 pid = -1;
  runUntil(
      [&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return false;
        const QByteArray text = file.readAll();
        if (!text.endsWith('\n')) return false;
        pid = text.trimmed().toLongLong();
        return true;
      },
      limit);
  return pid;
}

// Writes an executable bash script `name` into `folder` and answers its path.
inline QString writeBashScript(const QString& folder, const QString& name, const QByteArray& body) {
  const QString path = folder + QLatin1Char('/') + name;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
  file.write("#!/bin/bash\n" + body + "\n");
  file.close();
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

// Field `index` (1-based, as in proc(5)) of /proc/<pid>/stat; empty when the process is gone.
inline QByteArray procStatField(qint64 pid, int index) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return {};
  const QByteArray line = stat.readAll();
  const qsizetype close = line.lastIndexOf(')');
  if (close < 0) return {};
  if (index == 1) return line.left(line.indexOf(' '));
  const QList<QByteArray> rest = line.mid(close + 2).split(' ');
  return index - 3 < rest.size() ? rest.at(index - 3) : QByteArray();
}

// The host executable of this build, which also serves as the contained-process launcher.
inline QString hostExecutable() { return QStringLiteral(APP_HOST_EXECUTABLE); }

}  // namespace app::testing
