#pragma once

// Driving yt-dlp runs from a test: awaiting coroutines on the test's event loop, collecting the
// events of a run while the test acts on it, and finding the tool's process.

#include "features/engines/public/ytdlp/ytdlp_events.h"
#include "support/await_task.h"
#include "support/processes.h"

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

// Reads a run's stream in the background; the test inspects what has come so far.
struct RunEvents {
  QList<engines::YtDlpProgressEvent> events;
  bool ended = false;

  bool hasProgress() const {
    for (const auto& event : events) {
      if (std::holds_alternative<engines::YtDlpProgressUpdate>(event)) return true;
    }
    return false;
  }
  qint64 highestDownloaded() const {
    qint64 highest = 0;
    for (const auto& event : events) {
      if (const auto* update = std::get_if<engines::YtDlpProgressUpdate>(&event)) {
        highest = std::max(highest, update->progress.downloadedBytes.value_or(0));
      }
    }
    return highest;
  }
  bool sawStatus(engines::YtDlpDownloadStatus status) const {
    for (const auto& event : events) {
      if (const auto* update = std::get_if<engines::YtDlpProgressUpdate>(&event)) {
        if (update->progress.status == status) return true;
      }
    }
    return false;
  }
  const engines::YtDlpProgressEvent* last() const { return events.isEmpty() ? nullptr : &events.back(); }
  template <typename E>
  const E* lastAs() const {
    return events.isEmpty() ? nullptr : std::get_if<E>(&events.back());
  }
};

// The event's kind, and for an error its type, message and details: what a failing test shows.
inline QString describe(const engines::YtDlpProgressEvent& event) {
  QString text = engines::eventKind(event);
  if (const auto* error = std::get_if<engines::YtDlpDownloadError>(&event)) {
    text += QStringLiteral(" %1: %2").arg(engines::name(error->error.type), error->error.message);
    for (auto it = error->error.details.cbegin(); it != error->error.details.cend(); ++it) {
      text += QStringLiteral(" %1=%2").arg(it.key(), it.value().toString());
    }
  }
  return text;
}

inline std::shared_ptr<RunEvents> collect(QCoro::AsyncGenerator<engines::YtDlpProgressEvent> stream) {
  auto collected = std::make_shared<RunEvents>();
  [](QCoro::AsyncGenerator<engines::YtDlpProgressEvent> generator,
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

// The processes whose command line holds `needle`, each with the CPU time it used so far: it
// changes while a tool works for the run, or when one starts or ends.
inline QByteArray toolActivity(const QByteArray& needle) {
  QByteArray activity;
  for (const qint64 pid : processesWith(needle)) {
    activity += QByteArray::number(pid) + ':' + procStatField(pid, 14) + '+' + procStatField(pid, 15) + ' ';
  }
  return activity;
}

// Runs the event loop until `done`, for as long as `activity` keeps changing: how long a transfer
// or a conversion takes depends on the machine's load, so only `stall` without a change fails.
inline bool runWhileAdvancing(const std::function<bool()>& done, const std::function<QByteArray()>& activity,
                              std::chrono::milliseconds stall = std::chrono::minutes(2)) {
  QDeadlineTimer quiet(stall);
  QDeadlineTimer nextLook(std::chrono::seconds(1));
  QByteArray last = activity();
  while (!done()) {
    if (quiet.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
    if (!nextLook.hasExpired()) continue;
    nextLook.setRemainingTime(std::chrono::seconds(1));
    QByteArray now = activity();
    if (now != last) {
      last = std::move(now);
      quiet.setRemainingTime(stall);
    }
  }
  return true;
}

// Until the run's stream ended, while it advances: a new event from it, or a tool working for it
// (found by `needle` in its command line).
inline bool runUntilEnded(const RunEvents& run, const QByteArray& needle,
                          std::chrono::milliseconds stall = std::chrono::minutes(2)) {
  return runWhileAdvancing([&run] { return run.ended; },
                           [&run, &needle] { return QByteArray::number(run.events.size()) + ' ' + toolActivity(needle); },
                           stall);
}

}  // namespace app::testing
