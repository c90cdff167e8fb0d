#pragma once

// Helpers for tests that drive coroutines and real child processes from the test's event loop.

#include "support/await_task.h"
#include "support/processes.h"
#include "support/build_paths.h"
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
  return awaitTask(std::move(task), std::chrono::minutes(10));
}

// Lets queued deliveries and the coroutines they resume run.
inline void drainEvents() {
  for (int round = 0; round < 10; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents);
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

}  // namespace app::testing
