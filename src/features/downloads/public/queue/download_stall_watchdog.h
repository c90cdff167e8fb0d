#pragma once

// Notices downloads that stop making progress: while bytes are transferred (phase download) or
// while the output step works on a finished transfer (phase encode). One watch per running
// download compares a progress marker once per tick; ten unchanged ticks make a stall, which is
// published for the list and reported once per attempt, as is its recovery. The periodic timer
// runs only while the status pipeline says some download is active. Everything runs on the main
// event loop.

#include "features/downloads/records/download_entity.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace app::downloads {

enum class StallPhase { download, encode };

// "download" or "encode", as analytics properties carry it.
QString name(StallPhase phase);

// The four progress values of a transfer, as the progress registry holds them.
struct StallTransferMarker {
  qint64 id = 0;
  qint64 downloadedBytes = 0;
  qint64 totalBytes = 0;  // below 1: unknown
  qint64 speed = 0;

  bool operator==(const StallTransferMarker&) const = default;
};

// Download phase: the transfer's progress; encode phase: the time of the latest encoder report.
using StallMarker = std::variant<StallTransferMarker, QDateTime>;

struct StallSample {
  qint64 downloadId = 0;
  // The attempt key: a new key for the same id is a new attempt.
  QString downloadKey;
  StallPhase phase = StallPhase::download;
  StallMarker marker;
  std::optional<QString> qualityBucket;

  bool operator==(const StallSample&) const = default;
};

struct StallReport {
  QString downloadKey;
  StallPhase phase = StallPhase::download;
  qint64 stalledMs = 0;
  // Set in stall reports only.
  std::optional<QString> qualityBucket;

  bool operator==(const StallReport&) const = default;
};

struct DownloadStall {
  qint64 downloadId = 0;
  StallPhase phase = StallPhase::download;
  int ticks = 0;
  std::chrono::milliseconds interval{30000};

  std::chrono::milliseconds stalledFor() const { return interval * ticks; }
  // Whole minutes, truncated: ten 30 s ticks give 5.
  qint64 minutes() const { return std::chrono::duration_cast<std::chrono::minutes>(stalledFor()).count(); }

  // The interval is the same for every stall.
  friend bool operator==(const DownloadStall& a, const DownloadStall& b) {
    return a.downloadId == b.downloadId && a.phase == b.phase && a.ticks == b.ticks;
  }
};
std::size_t qHash(const DownloadStall& stall, std::size_t seed = 0) noexcept;

// A periodic timer the watchdog owns; cancelled when dropped.
class StallTimer {
public:
  virtual ~StallTimer() = default;
  virtual void cancel() = 0;
  virtual bool isActive() const = 0;
};
// Makes a running periodic timer that calls `callback` every `interval`.
using StallTimerFactory =
    std::function<std::unique_ptr<StallTimer>(std::chrono::milliseconds interval, std::function<void()> callback)>;
// The one the app uses: a Qt timer on the calling thread's event loop.
StallTimerFactory qtStallTimerFactory();

// What the notifier knows of a download's neighbours when it samples.
struct StallSamplingInputs {
  // Time and fraction (0..1) of the latest encoder report of an id; none when there is none.
  std::function<std::optional<std::pair<QDateTime, double>>(qint64 id)> encodeProgressOf;
  // The registry's live reading of an id; none: the row's stored values.
  std::function<std::optional<StallTransferMarker>(qint64 id)> snapshotOf;
  QSet<qint64> recoveringIds;
  QSet<qint64> waitingForOutputIds;
  QSet<qint64> waitingForSlotIds;
};

// The samples of one tick, in list order.
QList<StallSample> stallSamplesFor(const QList<DownloadEntity>& downloads, const StallSamplingInputs& inputs);
// "audio", "2160+", "1440", "1080", "<=720", or none when the label gives no height.
std::optional<QString> stallQualityBucket(const DownloadEntity& download);
// The id, ":" and the creation time in UTC microseconds.
QString stallAttemptKey(const DownloadEntity& download);

class DownloadStallWatchdog final : public QObject {
  Q_OBJECT

public:
  using Sampler = std::function<QList<StallSample>()>;
  using ReportCallback = std::function<void(const StallReport&)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::milliseconds kInterval{30000};
  static constexpr int kStallTicks = 10;
  static constexpr std::chrono::milliseconds kRecheckGap{500};

  // None: a Qt timer; none for the clock: the steady clock.
  explicit DownloadStallWatchdog(StallTimerFactory timerFactory = {}, Clock clock = {}, QObject* parent = nullptr);
  ~DownloadStallWatchdog() override;
  Q_DISABLE_COPY_MOVE(DownloadStallWatchdog)

  void attach(ReportCallback onRecovered, ReportCallback onStalled, Sampler sampler);
  // Back to the empty sampler and silent callbacks; inactive, jobs cleared.
  void detach();
  // True starts the periodic timer unless one runs (the first tick comes one interval later);
  // false drops it and the watches, keeping the jobs.
  void setActive(bool active);
  void runTick();
  void syncStatuses(const QHash<qint64, DownloadStatus>& statusById);
  void retainOnly(const QSet<qint64>& ids);
  // A fast look at the published stalls, on progress; at most once per recheck gap.
  void recheckVisible();
  // Ends the attempt: its longest unchanged run in ms (0 without a job), reporting a recovery
  // still owed.
  qint64 takeMaxStallMs(qint64 downloadId);
  void keepWaiting(qint64 downloadId);
  // Ends the watch (the job stays), before a stalled download is stopped for its restart.
  void endWindow(qint64 downloadId);
  // Drops the watch and the job without any report: the download was cancelled.
  void forget(qint64 downloadId);
  void dispose();

  // In watch order; only stalls not kept waiting.
  const QList<DownloadStall>& stalls() const { return stalls_; }
  std::optional<DownloadStall> stallOf(qint64 downloadId) const;
  bool isActive() const { return timer_ && timer_->isActive(); }
  bool isDisposed() const { return disposed_; }

Q_SIGNALS:
  void stallsChanged();

private:
  struct Watch {
    QString downloadKey;
    StallPhase phase = StallPhase::download;
    StallMarker marker;
    int unchangedTicks = 0;
    bool keptWaiting = false;
    std::optional<QString> qualityBucket;
  };
  struct Job {
    QString downloadKey;
    int maxTicks = 0;
    bool reported = false;
    bool recoveryReported = false;
    std::optional<StallPhase> reportedPhase;
    int stalledTicks = 0;
  };

  Watch* watchOf(qint64 id);
  bool removeWatch(qint64 id);
  void report(const ReportCallback& callback, const Job& job, StallPhase phase, const Watch* bucketFrom);
  void recover(Job& job, StallPhase phase);
  void publish();

  StallTimerFactory timerFactory_;
  Clock clock_;
  Sampler sampler_;
  ReportCallback onStalled_;
  ReportCallback onRecovered_;
  std::unique_ptr<StallTimer> timer_;
  std::optional<std::chrono::steady_clock::time_point> lastRecheckAt_;
  bool disposed_ = false;
  // Insertion order is kept by the id lists.
  QList<qint64> watchOrder_;
  QHash<qint64, Watch> watches_;
  QHash<qint64, Job> jobs_;
  QList<DownloadStall> stalls_;
};

}  // namespace app::downloads
