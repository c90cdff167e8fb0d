#pragma once

// Named points of a start-up with the time since the start and since the point before, written to
// the application log: a summary line at chosen moments, and one line per point once the start-up
// has been declared finished (points that come late are still seen). Used from the application's
// thread only.

#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <vector>

namespace app::core {

struct StartupMark {
  QString name;
  // Whole milliseconds since the profile started.
  qint64 totalMs = 0;
  // Whole milliseconds since the mark before; the total for the first.
  qint64 deltaMs = 0;

  bool operator==(const StartupMark&) const = default;
};

class StartupProfiler final {
 public:
  using LogSink = std::function<void(const QString& line)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The application log at warning level and the steady clock unless given.
  explicit StartupProfiler(LogSink sink = {}, Clock clock = {});
  Q_DISABLE_COPY_MOVE(StartupProfiler)

  // The one profiler of the process.
  static StartupProfiler& instance();

  // A new profile: the label, no marks, collecting, the stopwatch from now.
  void reset(const QString& label);
  // Starts a "startup" profile first when none was started.
  void mark(const QString& name);
  const std::vector<StartupMark>& marks() const { return marks_; }
  const QString& label() const { return label_; }
  bool finished() const { return finished_; }

  // Writes the summary when there is a mark; `last` declares the start-up finished first, after
  // which every new mark is written as it comes.
  void logSummary(const QString& phase, bool last = false);
  // "⏱️ [Startup] <label> <phase>: <name> <total>ms | …", or "…: no marks recorded".
  QString buildSummary(const QString& phase) const;

 private:
  LogSink sink_;
  Clock clock_;
  std::chrono::steady_clock::time_point startedAt_{};
  bool running_ = false;
  std::vector<StartupMark> marks_;
  QString label_ = QStringLiteral("startup");
  bool finished_ = false;
};

}  // namespace app::core
