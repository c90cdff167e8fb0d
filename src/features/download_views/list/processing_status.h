#pragma once

// What a download in post-processing is doing now: waiting for an output slot, converting at n %
// with the time left, or busy for a running time. One ticker per list keeps the running times of
// the visible processing rows fresh once a second; rows are repainted, never rebuilt.

#include "features/downloads/public/queue/download_stall_watchdog.h"
#include "features/media_output/public/run/media_output_progress.h"

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::download_views {

struct ProcessingState {
  qint64 downloadId = 0;
  bool waitingForOutputSlot = false;
  // When post-processing began, as the downloads notifier remembers it.
  std::optional<QDateTime> startedAt;
  // The latest encoder report of the download.
  std::optional<media_output::MediaOutputProgressRecord> encode;

  // The report's fraction when it is above 0.
  std::optional<double> fraction() const;
  // The waiting text, the percent (with the time left, counting down between reports), the
  // running time, or none.
  std::optional<QString> detail(const QDateTime& now) const;
  // Whether a ticker should keep the running time fresh.
  bool ticks() const { return !waitingForOutputSlot && startedAt.has_value(); }

  bool operator==(const ProcessingState&) const = default;
};

// Reads the encoder report of the download from the shared progress record.
ProcessingState processingStateOf(qint64 downloadId, bool waitingForOutputSlot, std::optional<QDateTime> startedAt);

// "m:ss" below an hour, "h:mm:ss" from one on; negative durations read 0:00.
QString formatProcessingElapsed(std::chrono::milliseconds duration);

// One periodic 1 s timer for every visible processing row of a list. The view tells it which rows
// are shown and ticking; it runs while that set is not empty and says which rows to repaint.
class ProcessingTicker final : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<QDateTime()>;
  static constexpr std::chrono::milliseconds kInterval{1000};

  // None: a Qt timer and the system clock.
  explicit ProcessingTicker(downloads::StallTimerFactory timerFactory = {}, Clock clock = {}, QObject* parent = nullptr);
  ~ProcessingTicker() override;
  Q_DISABLE_COPY_MOVE(ProcessingTicker)

  // The shown rows whose state ticks; an empty set stops the timer, a non-empty one starts it
  // unless it runs.
  void setTickingRows(const QSet<qint64>& ids);
  const QSet<qint64>& tickingRows() const { return rows_; }
  bool isRunning() const { return timer_ && timer_->isActive(); }
  QDateTime now() const { return clock_(); }

 Q_SIGNALS:
  // Once a second while running: the rows to repaint and the time to draw.
  void ticked(const QSet<qint64>& ids, const QDateTime& now);

 private:
  void onTick();

  downloads::StallTimerFactory timerFactory_;
  Clock clock_;
  QSet<qint64> rows_;
  std::unique_ptr<downloads::StallTimer> timer_;
};

}  // namespace app::download_views
