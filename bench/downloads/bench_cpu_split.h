#pragma once

// Whose CPU a road round spent. The application runs in the bench's own process beside the bench's
// harness (its watch thread, its waits and its checks on the main thread), so the process's own
// total is split: per thread from the scheduler's nanosecond run times, and on the main thread the
// harness's callbacks timed one by one and taken out. The tools' CPU is what the round's reaped
// children spent (the download's yt-dlp and what it ran, the app's ffmpeg and ffprobe).

#include "bench_await.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace app::bench {

inline double roadThreadCpuMs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// CPU the bench's harness spent on the main thread, in callbacks it runs there while the app works.
class HarnessCpu {
 public:
  // Runs `work` and bills its thread CPU to the harness.
  template <typename Work>
  auto run(Work&& work) {
    const double before = roadThreadCpuMs();
    struct Bill {
      HarnessCpu& meter;
      double before;
      ~Bill() { meter.ms_ += roadThreadCpuMs() - before; }
    } bill{*this, before};
    return work();
  }
  // `work` wrapped so that each call is billed.
  template <typename Work>
  auto metered(Work work) {
    return [meter = this, work = std::move(work)](auto&&... arguments) {
      return meter->run([&] { return work(std::forward<decltype(arguments)>(arguments)...); });
    };
  }
  double ms() const { return ms_; }
  void reset() { ms_ = 0; }

 private:
  double ms_ = 0;
};

// Every live thread of this process: id -> (name, nanoseconds on a CPU so far).
// This process's user and system CPU so far, in milliseconds.
inline std::pair<double, double> roadSelfUserSystemMs() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return {usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0,
          usage.ru_stime.tv_sec * 1000.0 + usage.ru_stime.tv_usec / 1000.0};
}

inline std::map<qint64, std::pair<QString, qint64>> roadThreadTimes() {
  std::map<qint64, std::pair<QString, qint64>> times;
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& entry : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile schedstat(tasks.filePath(entry) + QStringLiteral("/schedstat"));
    QFile comm(tasks.filePath(entry) + QStringLiteral("/comm"));
    if (!schedstat.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly)) continue;
    const qint64 ns = schedstat.readAll().split(' ').value(0).toLongLong();
    times.emplace(entry.toLongLong(), std::make_pair(QString::fromUtf8(comm.readAll().trimmed()), ns));
  }
  return times;
}

// One round's CPU: taken at start(), read at finish().
class RoadCpuSplit {
 public:
  void start() {
    harness_.reset();
    startedAt_ = monotonicSeconds();
    threads0_ = roadThreadTimes();
    self0_ = cpuMs(RUSAGE_SELF);
    userSystem0_ = roadSelfUserSystemMs();
    children0_ = cpuMs(RUSAGE_CHILDREN);
  }
  // `watchMs`: the CPU of the harness's own threads over the round.
  void finish(double watchMs) {
    finishedAt_ = monotonicSeconds();
    selfMs_ = cpuMs(RUSAGE_SELF) - self0_;
    const std::pair<double, double> userSystem = roadSelfUserSystemMs();
    userMs_ = userSystem.first - userSystem0_.first;
    systemMs_ = userSystem.second - userSystem0_.second;
    childrenMs_ = cpuMs(RUSAGE_CHILDREN) - children0_;
    watchMs_ = watchMs;
    byName_.clear();
    double seen = 0;
    for (const auto& [tid, entry] : roadThreadTimes()) {
      const auto before = threads0_.find(tid);
      const qint64 ns = entry.second - (before != threads0_.end() ? before->second.second : 0);
      const double ms = double(ns) / 1e6;
      byName_[entry.first] += ms;
      seen += ms;
    }
    // Threads that ended within the round (a pool's idle workers retire).
    const double gone = selfMs_ - seen;
    if (gone > 0.5) byName_[QStringLiteral("(ended threads)")] += gone;
  }
  HarnessCpu& harness() { return harness_; }
  // The process's own CPU less the harness's: the application's.
  double appMs() const { return std::max(0.0, selfMs_ - watchMs_ - harness_.ms()); }
  double harnessMs() const { return watchMs_ + harness_.ms(); }
  double toolMs() const { return childrenMs_; }
  double selfMs() const { return selfMs_; }
  // The round's span on CLOCK_MONOTONIC, to match a profile taken with that clock.
  double startedAt() const { return startedAt_; }
  double finishedAt() const { return finishedAt_; }
  // The process's split between its own code and the kernel's work on its behalf (harness included).
  double userMs() const { return userMs_; }
  double systemMs() const { return systemMs_; }
  // "name=ms" for each thread name with at least 1 ms, the busiest first.
  QString threadsText() const {
    std::vector<std::pair<QString, double>> rows(byName_.begin(), byName_.end());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList parts;
    for (const auto& [name, ms] : rows) {
      if (ms >= 1) parts << QStringLiteral("%1=%2").arg(name).arg(ms, 0, 'f', 1);
    }
    return parts.join(QLatin1Char(' '));
  }

 private:
  static double monotonicSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
  }

  HarnessCpu harness_;
  double startedAt_ = 0;
  double finishedAt_ = 0;
  std::map<qint64, std::pair<QString, qint64>> threads0_;
  double self0_ = 0;
  double children0_ = 0;
  std::pair<double, double> userSystem0_;
  double selfMs_ = 0;
  double userMs_ = 0;
  double systemMs_ = 0;
  double childrenMs_ = 0;
  double watchMs_ = 0;
  std::map<QString, double> byName_;
};

}  // namespace app::bench
