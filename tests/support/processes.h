#pragma once

// Looking at live processes from a test through /proc.

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::testing {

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

// Live processes (not zombies, not this one) whose command line contains `needle`.
inline QList<qint64> processesWith(const QByteArray& needle) {
  QList<qint64> found;
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool numeric = false;
    const qint64 pid = entry.toLongLong(&numeric);
    if (!numeric || pid == QCoreApplication::applicationPid()) continue;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains(needle)) continue;
    if (procStatField(pid, 3) == "Z") continue;
    found.append(pid);
  }
  return found;
}

// Whether a process this one started is still there, however deep (tools run under the
// contained-process launcher). Zombies count only when `countZombies`: one not yet reaped still
// holds what waits for its end.
inline bool hasDescendants(bool countZombies = false) {
  const qint64 self = QCoreApplication::applicationPid();
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool numeric = false;
    qint64 pid = entry.toLongLong(&numeric);
    if (!numeric || pid == self || (!countZombies && procStatField(pid, 3) == "Z")) continue;
    for (int depth = 0; depth < 8 && pid > 1; ++depth) {
      pid = procStatField(pid, 4).toLongLong();
      if (pid == self) return true;
    }
  }
  return false;
}

}  // namespace app::testing
