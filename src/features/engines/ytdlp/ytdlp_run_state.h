#pragma once

// The state of one yt-dlp process attempt of the data source, shared by its run and YouTube
// halves. Private to the engine.

#include "core/errors/exception.h"
#include "core/process/contained_process_runner.h"
#include "core/process/one_shot.h"
#include "features/engines/public/youtube/youtube_attempt_policy.h"
#include "features/engines/youtube/youtube_download_identity.h"
#include "features/engines/public/youtube/youtube_failure_phase.h"
#include "features/engines/public/youtube/youtube_recovery_receipt.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/engines/public/ytdlp/ytdlp_run_description.h"
#include "features/engines/ytdlp/ytdlp_run_progress.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>

namespace app::media_output {
class MediaOutputService;
}

namespace app::engines {

class YtDlpEarlyProbes;

// What a YouTube process attempt knows besides the run itself.
struct YtDlpDataSource::YouTubeAttemptState {
  std::optional<YouTubeAttempt> attempt;
  std::optional<QString> chainId;
  qint64 processAttemptIndex = 0;
  // The identity sidecar of this attempt; empty when none is written.
  QString sidecarPath;
  QString saveFolder;
  // What the workspace's receipt says the partials are (the last recorded attempt).
  std::optional<YouTubeDownloadIdentity> retainedIdentity;
  QList<YouTubeRecoveryCheckpointEntry> retainedCheckpoints;
  bool restoreFailed = false;
  // An earlier session left partial media in the workspace that no checkpoint protects.
  bool unprovenPartial = false;
  // The attempt loads a kept analysis instead of reading the link.
  bool startedFromKeptRead = false;
  YouTubeFailurePhase phase;
  // The streams of the finished transfer, read from the sidecar before the workspace goes.
  QList<YouTubeSelectedFormatIdentity> deliveredFormats;
};

// Events of one run, waiting for the stream's reader. Readers are resumed from the event loop.
class YtDlpDataSource::EventChannel final {
 public:
  void push(YtDlpProgressEvent event) {
    if (closed_) return;
    queue_.push_back(std::move(event));
    wake();
  }
  void close() {
    closed_ = true;
    wake();
  }
  QCoro::Task<std::optional<YtDlpProgressEvent>> next() {
    while (queue_.empty() && !closed_) {
      waiter_.emplace();
      const core::OneShot<core::Unit> waiter = *waiter_;
      QCoro::Task<core::Unit> waiting = waiter.wait();
      co_await std::move(waiting);
    }
    if (queue_.empty()) co_return std::nullopt;
    YtDlpProgressEvent event = std::move(queue_.front());
    queue_.pop_front();
    co_return event;
  }

 private:
  void wake() {
    if (waiter_) std::exchange(waiter_, std::nullopt)->complete(core::Unit{});
  }

  std::deque<YtDlpProgressEvent> queue_;
  std::optional<core::OneShot<core::Unit>> waiter_;
  bool closed_ = false;
};

struct YtDlpDataSource::Run {
  // `refuse`: the download's checks refused the media the run described; `refusal` says why.
  enum class Stop { none, cancel, restart, shutdown, refuse };
  // Where a run of the link alone is with its description (see YtDlpRunDescriptionGate).
  enum class Described { waiting, reading, checking, accepted, untrusted };

  qint64 downloadId = 0;
  bool contentBlind = false;
  QString workspace;
  std::shared_ptr<core::ContainedProcessHandle> handle;
  std::shared_ptr<core::ContainedProcessEventStream> stream;
  Stop stop = Stop::none;
  bool preserveWorkspace = false;
  bool suspended = false;
  bool transferOver = false;
  bool finished = false;
  std::optional<int> exitCode;
  core::ExceptionPtr streamError;
  core::OneShot<core::Unit> closed;
  core::OneShot<core::Unit> ended;
  QStringList stderrTail;
  std::deque<QString> progressLines;
  bool pumping = false;
  // Completed when the pump stops, for whoever waits for the last lines.
  std::optional<core::OneShot<core::Unit>> pumped;
  YtDlpProgressThrottle throttle;
  std::shared_ptr<EventChannel> channel = std::make_shared<EventChannel>();
  // Set for a YouTube attempt.
  std::unique_ptr<YouTubeAttemptState> youtube;
  // The media output run of the finished transfer, while it runs.
  std::shared_ptr<media_output::MediaOutputService> output;
  // Probes of the files yt-dlp reported finished while it went on; the output step takes them.
  std::shared_ptr<YtDlpEarlyProbes> earlyProbes;
  // The transfer's files are sent to the disk as they grow, so that little is left to write
  // when the output step makes them durable.
  std::chrono::steady_clock::time_point lastWriteBack{};
  std::shared_ptr<std::atomic<bool>> writingBack = std::make_shared<std::atomic<bool>>(false);
  // Set when the run prints its description; null otherwise.
  std::shared_ptr<YtDlpRunDescriptionGate> describe;
  QString describedLink;
  Described described = Described::waiting;
  // yt-dlp said it writes the description: it is read from the next line on.
  bool descriptionAnnounced = false;
  // Completed when a reading (and its check) ends, for the delivery that waits for it.
  std::optional<core::OneShot<core::Unit>> describedDone;
  std::optional<YtDlpRunVerdict> refusal;
};


}  // namespace app::engines
