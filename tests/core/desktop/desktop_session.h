#pragma once

// The desktop around the tests of real windows: openbox on the test's X server, started once for
// the whole run and waited for until it manages the screen.

#include "support/await_task.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <chrono>

namespace app::desktop_session {

inline QString runTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(10000);
  return QString::fromUtf8(process.readAllStandardOutput());
}

inline QProcess*& windowManagerProcess() {
  static QProcess* manager = nullptr;
  return manager;
}

inline bool windowManagerAnnounced() {
  return runTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
      .contains(QStringLiteral("window id"));
}

// True once a window manager runs; it lives until the process ends or stopWindowManager.
inline bool ensureWindowManager() {
  static QTemporaryDir* marker = new QTemporaryDir;
  QProcess*& manager = windowManagerProcess();
  if (manager != nullptr && manager->state() == QProcess::Running) return true;
  delete manager;
  manager = new QProcess;
  manager->setStandardOutputFile(QProcess::nullDevice());
  manager->setStandardErrorFile(QProcess::nullDevice());
  const QString started = marker->filePath(QStringLiteral("started"));
  QFile::remove(started);
  manager->start(QStringLiteral("openbox"),
                 {QStringLiteral("--sm-disable"), QStringLiteral("--startup"), QStringLiteral("touch ") + started});
  if (!manager->waitForStarted()) return false;
  return app::testing::runUntil([&started] { return QFileInfo::exists(started) && windowManagerAnnounced(); },
                                std::chrono::seconds(30));
}

// Ends the window manager (it gives its windows back to the root window); ensureWindowManager
// starts a new one.
inline bool stopWindowManager() {
  QProcess* manager = windowManagerProcess();
  if (manager == nullptr || manager->state() != QProcess::Running) return true;
  manager->terminate();
  if (!manager->waitForFinished(10000)) {
    manager->kill();
    manager->waitForFinished(5000);
  }
  return manager->state() == QProcess::NotRunning;
}

}  // namespace app::desktop_session
