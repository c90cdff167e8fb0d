#pragma once

// Driving yt-dlp runs from a test: awaiting coroutines on the test's event loop, collecting the
// events of a run while the test acts on it, and finding the tool's process.

#include "features/downloads/data/ytdlp/ytdlp_events.h"
#include "support/await_task.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::testing {

// A yt-dlp run can take minutes on a loaded machine.
template <typename T>
T awaitResult(QCoro::Task<T>&& task) {
  return awaitTask(std::move(task), std::chrono::minutes(10));
}

inline void awaitDone(QCoro::Task<void>&& task) { awaitTask(std::move(task), std::chrono::minutes(10)); }

inline bool runUntilTrue(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  QDeadlineTimer deadline(limit);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

inline void keepRunning(std::chrono::milliseconds duration) {
  QDeadlineTimer deadline(duration);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
}

// Reads a run's stream in the background; the test inspects what has come so far.
struct RunEvents {
  QList<downloads::YtDlpProgressEvent> events;
  bool ended = false;

  bool hasProgress() const {
    for (const auto& event : events) {
      if (std::holds_alternative<downloads::YtDlpProgressUpdate>(event)) return true;
    }
    return false;
  }
  qint64 highestDownloaded() const {
    qint64 highest = 0;
    for (const auto& event : events) {
      if (const auto* update = std::get_if<downloads::YtDlpProgressUpdate>(&event)) {
        highest = std::max(highest, update->progress.downloadedBytes.value_or(0));
      }
    }
    return highest;
  }
  bool sawStatus(downloads::YtDlpDownloadStatus status) const {
    for (const auto& event : events) {
      if (const auto* update = std::get_if<downloads::YtDlpProgressUpdate>(&event)) {
        if (update->progress.status == status) return true;
      }
    }
    return false;
  }
  const downloads::YtDlpProgressEvent* last() const { return events.isEmpty() ? nullptr : &events.back(); }
  template <typename E>
  const E* lastAs() const {
    return events.isEmpty() ? nullptr : std::get_if<E>(&events.back());
  }
};

// The event's kind, and for an error its type, message and details: what a failing test shows.
inline QString describe(const downloads::YtDlpProgressEvent& event) {
  QString text = downloads::eventKind(event);
  if (const auto* error = std::get_if<downloads::YtDlpDownloadError>(&event)) {
    text += QStringLiteral(" %1: %2").arg(downloads::name(error->error.type), error->error.message);
    for (auto it = error->error.details.cbegin(); it != error->error.details.cend(); ++it) {
      text += QStringLiteral(" %1=%2").arg(it.key(), it.value().toString());
    }
  }
  return text;
}

inline std::shared_ptr<RunEvents> collect(QCoro::AsyncGenerator<downloads::YtDlpProgressEvent> stream) {
  auto collected = std::make_shared<RunEvents>();
  [](QCoro::AsyncGenerator<downloads::YtDlpProgressEvent> generator,
     std::shared_ptr<RunEvents> out) -> QCoro::Task<void> {
    auto it = co_await generator.begin();
    while (it != generator.end()) {
      out->events.append(*it);
      co_await ++it;
    }
    out->ended = true;
  }(std::move(stream), collected);
  return collected;
}

// Field `index` (1-based, as in proc(5)) of /proc/<pid>/stat; empty when the process is gone.
inline QByteArray procStat(qint64 pid, int index) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return {};
  const QByteArray line = stat.readAll();
  const qsizetype close = line.lastIndexOf(')');
  if (close < 0) return {};
  if (index == 1) return line.left(line.indexOf(' '));
  const QList<QByteArray> rest = line.mid(close + 2).split(' ');
  return index - 3 < rest.size() ? rest.at(index - 3) : QByteArray();
}

// Live processes whose command line contains `needle`.
inline QList<qint64> processesWith(const QByteArray& needle) {
  QList<qint64> found;
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool numeric = false;
    const qint64 pid = entry.toLongLong(&numeric);
    if (!numeric || pid == QCoreApplication::applicationPid()) continue;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains(needle)) continue;
    if (procStat(pid, 3) == "Z") continue;
    found.append(pid);
  }
  return found;
}

}  // namespace app::testing
