/*
 * Collects marks in memory against one start time and turns them into text for the sink. Marks
 * stay silent until a summary is logged as the last one; from then on each is also written singly,
 * until a reset. Summaries leave the marks in place, so a later one repeats the earlier points.
 */
#include "app/startup/startup_profiler.h"

#include "core/logging/app_logger.h"

#include <QtCore/QStringList>

namespace app::core {
namespace {

QString startupProfilerPrefix() { return QStringLiteral("\u23F1\uFE0F [Startup] "); }

}  // namespace

StartupProfiler::StartupProfiler(LogSink sink, Clock clock) : sink_(std::move(sink)), clock_(std::move(clock)) {
  // Both fallbacks matter because the sink and clock are called unchecked, and an empty
  // std::function throws.
  if (!sink_) sink_ = [](const QString& line) { appLogger.warning(line); };
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

StartupProfiler& StartupProfiler::instance() {
  // Never destroyed: late marks may come from anywhere in the process's end.
  static auto* profiler = new StartupProfiler();
  return *profiler;
}

void StartupProfiler::reset(const QString& label) {
  label_ = label;
  marks_.clear();
  finished_ = false;
  startedAt_ = clock_();
  running_ = true;
}

void StartupProfiler::mark(const QString& name) {
  if (!running_) reset(label_);
  const qint64 total = std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - startedAt_).count();
  // Subtracting whole totals keeps the deltas adding up to the last total: marks at 120 and 300 ms
  // give 120 and 180.
  const qint64 delta = marks_.empty() ? total : total - marks_.back().totalMs;
  marks_.push_back({name, total, delta});
  if (finished_) {
    sink_(startupProfilerPrefix() + label_ + QLatin1Char(' ') + name + QStringLiteral(": +") + QString::number(delta) +
          QStringLiteral("ms (") + QString::number(total) + QStringLiteral("ms total)"));
  }
}

void StartupProfiler::logSummary(const QString& phase, bool last) {
  // Set even when there are no marks, so later ones are still written.
  if (last) finished_ = true;
  if (!marks_.empty()) sink_(buildSummary(phase));
}

QString StartupProfiler::buildSummary(const QString& phase) const {
  const QString head = startupProfilerPrefix() + label_ + QLatin1Char(' ') + phase + QStringLiteral(": ");
  if (marks_.empty()) return head + QStringLiteral("no marks recorded");
  QStringList parts;
  for (const StartupMark& mark : marks_) {
    parts.append(mark.name + QLatin1Char(' ') + QString::number(mark.totalMs) + QStringLiteral("ms"));
  }
  return head + parts.join(QStringLiteral(" | "));
}

}  // namespace app::core
