#pragma once

// The desktop around the tests of real windows: openbox on the test's X server, started once for
// the whole run and waited for until it manages the screen.

#include "support/await_task.h"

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

// True once a window manager runs; it lives until the process ends.
inline bool ensureWindowManager() {
  static QTemporaryDir* marker = new QTemporaryDir;
  static QProcess* manager = nullptr;
  if (manager != nullptr) return manager->state() == QProcess::Running;
  manager = new QProcess;
  manager->setStandardOutputFile(QProcess::nullDevice());
  manager->setStandardErrorFile(QProcess::nullDevice());
  const QString started = marker->filePath(QStringLiteral("started"));
  manager->start(QStringLiteral("openbox"),
                 {QStringLiteral("--sm-disable"), QStringLiteral("--startup"), QStringLiteral("touch ") + started});
  if (!manager->waitForStarted()) return false;
  return app::testing::runUntil(
      [&started] {
        return QFileInfo::exists(started) &&
               runTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                   .contains(QStringLiteral("window id"));
      },
      std::chrono::seconds(30));
}

}  // namespace app::desktop_session
