#pragma once

// Keeps a YouTube download alive through HTTP 403 failures of the media transfer.
//
// A download runs as a series of yt-dlp process attempts. Their events are passed on, their errors
// held back; after a failed attempt one of three strategies may follow: refresh the stream locator
// and continue the partial, restart from nothing in a fresh temporary folder, or switch the
// authentication mode. Each strategy is used at most once per download and link; what was used is
// kept in a small state file per download so that the limit survives application restarts. A
// manual retry resets it.
//
//   YouTubeHttpRecovery recovery;
//   auto events = recovery.run(std::move(request));
//   for (auto it = co_await events.begin(); it != events.end(); co_await ++it) handle(*it);
//
// Everything runs on the main event loop.

#include "core/errors/result.h"
#include "core/process/one_shot.h"
#include "features/engines/public/youtube/youtube_attempt_policy.h"
#include "features/engines/public/ytdlp/ytdlp_error_classifier.h"
#include "features/engines/public/ytdlp/ytdlp_events.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::engines {

enum class YouTubeRecoveryStrategy {
  // New stream locator; the partial file is kept and continued.
  refresh,
  // The temporary folder is discarded and the download starts over.
  restart,
  // The download goes on with the attempt of the other authentication mode.
  authentication,
};

// "refresh", "restart", "authentication": the form the state file keeps.
QString name(YouTubeRecoveryStrategy strategy);
std::optional<YouTubeRecoveryStrategy> tryParseYouTubeRecoveryStrategy(const QString& text);

// What recovery a download has spent so far.
struct YouTubeRecoveryBudget {
  static constexpr int kMaxStrategies = 3;
  static constexpr int kMaxUnprovenRestarts = 2;

  // Applied strategies in the order applied, each at most once.
  QList<YouTubeRecoveryStrategy> used;
  // Restarts made because an earlier session left partial media that no checkpoint protects.
  int unprovenRestarts = 0;

  // Every strategy spent: what a damaged state file reads as, so it never allows extra attempts.
  static YouTubeRecoveryBudget exhausted();

  bool hasUsed(YouTubeRecoveryStrategy strategy) const { return used.contains(strategy); }
  // Appends the strategy unless it is already there.
  void use(YouTubeRecoveryStrategy strategy);
  void forget(YouTubeRecoveryStrategy strategy) { used.removeAll(strategy); }

  // The strategy to try next, none when all are used or none applies: refresh (without media,
  // or with a resumable partial), then restart (with media), then authentication (when an attempt
  // of the other mode exists).
  std::optional<YouTubeRecoveryStrategy> next(bool authAvailable, bool canResume, bool hasMedia) const;

  bool operator==(const YouTubeRecoveryBudget&) const = default;
};

// One running download under recovery.
struct YouTubeRecoveryRun {
  // Completed by stop() or shutdown(); every wait of the run also watches it.
  core::OneShot<core::Unit> stopSignal;
  // The stop was a pause.
  bool pause = false;
  // The stop was the application quitting.
  bool interrupted = false;
  // The run is deciding on a strategy or waiting before the next attempt.
  bool recovering = false;
};

// The process-wide map from download id to the recovery attempt (1 to 3) under way. The map is
// replaced as a whole; `changed` is emitted only when it really changed.
class YouTubeRecoveryActivity final : public QObject {
  Q_OBJECT
 public:
  using State = QMap<qint64, int>;

  YouTubeRecoveryActivity() = default;
  Q_DISABLE_COPY_MOVE(YouTubeRecoveryActivity)

  // The one instance; lives as long as the process.
  static YouTubeRecoveryActivity& instance();

  const State& state() const { return state_; }
  bool contains(qint64 downloadId) const { return state_.contains(downloadId); }
  // The attempt number under way, none when the download is not under recovery.
  std::optional<int> attemptFor(qint64 downloadId) const;

  void set(qint64 downloadId, int attempt);
  void remove(qint64 downloadId);

 Q_SIGNALS:
  void changed(const QMap<qint64, int>& state);

 private:
  void replace(State next);

  State state_;
};

class YouTubeHttpRecovery final {
 public:
  // Log lines start with this and the download id.
  static constexpr char kLogPrefix[] = "[YouTube recovery] job=";
  // Set on every error the run reports as final after its own handling: the retry path must not
  // recover it again.
  static constexpr char kHandledKey[] = "youtube_http_recovery_handled";
  static constexpr int kMaxAttempts = YouTubeRecoveryBudget::kMaxStrategies;

  using DirectoryProvider = std::function<QString()>;
  using DelayProvider = std::function<std::chrono::milliseconds()>;
  // Answers the engine switch "engine_unproven_partial_restart_off".
  using EngineSwitch = std::function<bool()>;

  using TempDirectoryCallback = std::function<QCoro::Task<void>(QString folder)>;
  // One yt-dlp process attempt: (temporary folder or none, attempt or none, relaunch,
  // process attempt index, callback for a move to another temporary folder).
  using Launcher = std::function<QCoro::AsyncGenerator<YtDlpProgressEvent>(
      std::optional<QString> tempDir, std::optional<YouTubeAttempt> attempt, bool isRelaunch, int processAttemptIndex,
      TempDirectoryCallback onTempDirectory)>;
  // The recovery attempt of the other authentication mode, none when the switch is impossible.
  using AuthenticationResolver =
      std::function<QCoro::Task<std::optional<YouTubeAttempt>>(std::optional<YouTubeAttempt> attempt)>;
  // True when the folder and its contents are gone. A thrown exception counts as false.
  using Discarder = std::function<QCoro::Task<bool>(QString folder)>;
  // Bytes of partial media in a folder. A thrown exception counts as media present.
  using PartialBytesMeasure = std::function<QCoro::Task<qint64>(QString folder)>;

  // Everything one download run needs from the engine.
  struct RunRequest {
    // The first process attempt; none lets the launcher plan it.
    std::optional<YouTubeAttempt> attempt;
    AuthenticationResolver resolveAuthenticationAttempt;
    Discarder discardTempDirectory;
    qint64 downloadId = 0;
    // Index of the first process attempt; each later one gets the next.
    int processAttemptIndex = 0;
    PartialBytesMeasure partialBytes;
    // A manual retry: the state file is reset before the first attempt.
    bool newHttpRecoveryCycle = false;
    TempDirectoryCallback onTempDirectory;
    Launcher launch;
    // The download's link; the state file applies only to it.
    QString url;
    std::optional<QString> existingTempDir;
  };

  // Empty providers take the defaults: <application support>/youtube_recovery, 5 to 10 s, and a
  // switch that is always off.
  explicit YouTubeHttpRecovery(DirectoryProvider directory = {}, DelayProvider delay = {},
                               EngineSwitch unprovenPartialRestartOff = {});
  ~YouTubeHttpRecovery();
  YouTubeHttpRecovery(const YouTubeHttpRecovery&) = delete;
  YouTubeHttpRecovery& operator=(const YouTubeHttpRecovery&) = delete;

  // The events of one download. Ends at once, without an event, when the download already runs.
  // Exceptions from the collaborators end the stream with that exception.
  QCoro::AsyncGenerator<YtDlpProgressEvent> run(RunRequest request);

  // Stops the download's run, if there is one, as a pause or a cancel. A stop during a process
  // attempt takes effect when that attempt's stream ends; during a decision or a wait at once.
  void stop(qint64 downloadId, bool pause = false);
  // Stops every run as an interruption (application quit).
  void shutdown();
  // Stops one download's run as an interruption.
  void interrupt(qint64 downloadId);

  bool hasRun(qint64 downloadId) const;
  // The run exists and is deciding or waiting (a pause then stops the run, not a process).
  bool isRecovering(qint64 downloadId) const;

  // A media 403: not a post-processing failure, and "media_download_http_403" is true.
  static bool is403(const YtDlpException& exception);
  // The final form of an error: a media 403 becomes accessDenied with a fixed message; the
  // details always gain the handled mark.
  static YtDlpException terminal(const YtDlpException& exception);

  static YouTubeRecoveryActivity& active() { return YouTubeRecoveryActivity::instance(); }

  // The budget of a download for a link, as the state file gives it.
  YouTubeRecoveryBudget loadBudget(qint64 downloadId, const QString& url) const;
  // "<state directory>/<id>.json"; creates the folder with its parents.
  QString stateFile(qint64 downloadId) const;

  // <application support directory>/youtube_recovery.
  static QString defaultDirectory();
  // 5 s plus a uniformly random whole number of seconds from 0 to 5.
  static std::chrono::milliseconds defaultDelay();

 private:
  using Runs = QHash<qint64, std::shared_ptr<YouTubeRecoveryRun>>;

  static QCoro::AsyncGenerator<YtDlpProgressEvent> runStream(std::shared_ptr<Runs> runs, DirectoryProvider directory,
                                                             DelayProvider delayProvider,
                                                             EngineSwitch unprovenRestartOff, RunRequest request);

  DirectoryProvider directory_;
  DelayProvider delay_;
  EngineSwitch unprovenPartialRestartOff_;
  // Shared with running streams so that a stream outliving this object still cleans up safely.
  std::shared_ptr<Runs> runs_;
};

}  // namespace app::engines
