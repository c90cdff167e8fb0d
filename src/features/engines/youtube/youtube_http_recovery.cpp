/*
 * Runs one download as a series of process attempts and decides after each failure whether another
 * one is worthwhile. The stream passes an attempt's events on but holds its error back, then
 * either changes something and relaunches or ends with that error. Strategies already spent are
 * kept in a small JSON file for each download id, so the limits also hold after the program
 * restarts. Stopping works through flags and a completed signal on the shared run record; the
 * stream looks at that signal after its waits and chooses its last event from the flags.
 */
#include "features/engines/youtube/youtube_http_recovery.h"
#include "core/utils/outside_json.h"

#include "core/config/brand_config.h"
#include "core/files/private_files.h"
#include "core/logging/app_logger.h"
#include "features/engines/youtube/youtube_file_io.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <nlohmann/json.hpp>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace app::engines {

namespace {

using Json = nlohmann::ordered_json;

constexpr char kMedia403Key[] = "media_download_http_403";
constexpr char kSourceKey[] = "source";
constexpr char kStartedFromKeptReadKey[] = "youtube_started_from_kept_read";
constexpr char kUnprovenPartialKey[] = "youtube_unproven_partial";
constexpr char kAuthSessionUnavailable[] = "youtube_auth_session_unavailable";
constexpr char kIdentityGuard[] = "youtube_recovery_identity_guard";
constexpr char kProgressGuard[] = "youtube_recovery_progress_guard";
// All four details must be true before a partial file may be continued; one that is not rules out
// resuming.
constexpr std::array<const char*, 4> kResumableKeys{
    "youtube_identity_sidecar_valid", "youtube_recovery_checkpoint_valid", "youtube_recovery_receipt_valid",
    "youtube_locator_refresh_eligible"};
constexpr char kDiscardFailedMessage[] = "Could not remove the previous temporary download.";
constexpr char kForbiddenMessage[] = "HTTP 403 Forbidden: YouTube refused the media request.";

// The state file holds a link and at most three names; anything much larger is not ours.
constexpr qint64 kStateFileLimit = 64 * 1024;

// Gives an empty string for a missing or non-text detail, which then equals none of the source
// names.
QString sourceOf(const QVariantMap& details) {
  const QVariant value = details.value(QLatin1String(kSourceKey));
  return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// Guard errors count as recoverable without being a 403, and they also stand as proof that media
// exists.
bool isGuardSource(const QString& source) {
  return source == QLatin1String(kIdentityGuard) || source == QLatin1String(kProgressGuard);
}

void logWarning(qint64 downloadId, const QString& rest) {
  core::appLogger.warning(QLatin1String(YouTubeHttpRecovery::kLogPrefix) + QString::number(downloadId) +
                          QLatin1Char(' ') + rest);
}

QString recoveryBoolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Creates the folder as a side effect, even when the caller only wants to read.
QString stateFileIn(const YouTubeHttpRecovery::DirectoryProvider& directory, qint64 downloadId) {
  const QString folder = directory ? directory() : YouTubeHttpRecovery::defaultDirectory();
  QDir().mkpath(folder);
  return QDir(folder).filePath(QString::number(downloadId) + QStringLiteral(".json"));
}

// A missing file or one for another link gives a fresh budget, while anything damaged gives an
// exhausted one, so that damage never grants extra tries. For the same link, {"used":["refresh"]}
// gives a budget with refresh spent and no unproven restarts.
YouTubeRecoveryBudget readBudget(const QString& file, const QString& url) {
  std::error_code code;
  const std::filesystem::file_status status =
      std::filesystem::symlink_status(QFile::encodeName(file).toStdString(), code);
  // Checked before the error code, because looking up a missing file can set that code as well.
  if (status.type() == std::filesystem::file_type::not_found) return {};
  // Anything but a plain readable file of sensible size counts as damaged.
  if (code || status.type() != std::filesystem::file_type::regular) return YouTubeRecoveryBudget::exhausted();
  const std::optional<QByteArray> bytes =
      youtube_files::readRegularFile(QFile::encodeName(file).constData(), kStateFileLimit);
  if (!bytes) return YouTubeRecoveryBudget::exhausted();

  const Json json = core::readOutsideOrderedJson(core::outsideJsonText(*bytes));
  if (json.is_discarded() || !json.is_object()) return YouTubeRecoveryBudget::exhausted();
  const auto link = json.find("url");
  if (link == json.end() || !link->is_string()) return YouTubeRecoveryBudget::exhausted();
  // The file of an earlier download under the same id, for another link.
  if (QString::fromStdString(link->get<std::string>()) != url) return {};

  YouTubeRecoveryBudget budget;
  const auto used = json.find("used");
  if (used == json.end() || !used->is_array()) return YouTubeRecoveryBudget::exhausted();
  for (const Json& entry : *used) {
    if (!entry.is_string()) return YouTubeRecoveryBudget::exhausted();
    const std::optional<YouTubeRecoveryStrategy> strategy =
        tryParseYouTubeRecoveryStrategy(QString::fromStdString(entry.get<std::string>()));
    // An unknown name spoils the whole file; skipping it would hand back a try that was already
    // spent.
    if (!strategy) return YouTubeRecoveryBudget::exhausted();
    // use() ignores repeats, so ["refresh","refresh"] counts as one.
    budget.use(*strategy);
  }
  const auto restarts = json.find("unproven_restarts");
  // The key may be absent, since writeBudget() leaves it out when the count is zero.
  if (restarts != json.end() && !restarts->is_null()) {
    if (!restarts->is_number_integer()) return YouTubeRecoveryBudget::exhausted();
    const std::int64_t count = restarts->get<std::int64_t>();
    // A negative count would grant extra restarts.
    if (count < 0) return YouTubeRecoveryBudget::exhausted();
    // Limited while still 64 bits wide, so a large count cannot overflow the int.
    budget.unprovenRestarts =
        static_cast<int>(std::min<std::int64_t>(count, YouTubeRecoveryBudget::kMaxUnprovenRestarts));
  }
  return budget;
}

// Writes what readBudget() expects, for example
// {"url":"...","used":["refresh","restart"],"unproven_restarts":1}. The two functions have to
// change together.
bool writeBudget(const QString& file, const QString& url, const YouTubeRecoveryBudget& budget) {
  Json json = Json::object();
  json["url"] = url.toStdString();
  Json used = Json::array();
  for (const YouTubeRecoveryStrategy strategy : budget.used) used.push_back(name(strategy).toStdString());
  json["used"] = std::move(used);
  if (budget.unprovenRestarts > 0) json["unproven_restarts"] = budget.unprovenRestarts;
  // Replaced whole: a crash mid-write must not leave a damaged file, which would read as an
  // exhausted budget and cost the download its recovery.
  return youtube_files::replaceAtomically(file, QByteArray::fromStdString(json.dump()));
}

// Writes the state file on a worker (it is flushed to disk); the caller awaits it, so writes stay
// in the order they were made.
QCoro::Task<bool> saveBudgetOnWorker(QString folder, qint64 downloadId, QString url, YouTubeRecoveryBudget budget) {
  // The worker gets its own copies and shares nothing with the stream. The folder is resolved
  // beforehand, so the caller's directory provider is never called on the worker.
  QFuture<bool> writing = QtConcurrent::run([folder = std::move(folder), downloadId, url = std::move(url), budget]() {
    QDir().mkpath(folder);
    return writeBudget(QDir(folder).filePath(QString::number(downloadId) + QStringLiteral(".json")), url, budget);
  });
  co_return co_await writing;
}

// The partial bytes of a folder; none when the measure failed (which counts as media present).
QCoro::Task<std::optional<qint64>> measurePartial(YouTubeHttpRecovery::PartialBytesMeasure measure, QString folder) {
  // A missing measure and one that throws both give no value, which differs from a measured 0:
  // only 0 proves the folder empty.
  if (!measure) co_return std::nullopt;
  std::optional<qint64> bytes;
  try {
    QCoro::Task<qint64> measuring = measure(std::move(folder));
    bytes = co_await std::move(measuring);
  } catch (...) {
    bytes.reset();
  }
  co_return bytes;
}

// A missing discarder or an exception counts as not discarded, so callers do not take the old
// folder for gone.
QCoro::Task<bool> discardFolder(YouTubeHttpRecovery::Discarder discard, QString folder) {
  if (!discard) co_return false;
  bool discarded = false;
  try {
    QCoro::Task<bool> discarding = discard(std::move(folder));
    discarded = co_await std::move(discarding);
  } catch (...) {
    discarded = false;
  }
  co_return discarded;
}

QCoro::Task<std::optional<YouTubeAttempt>> resolveAttempt(YouTubeHttpRecovery::AuthenticationResolver resolve,
                                                          std::optional<YouTubeAttempt> attempt) {
  // Without a resolver there is no other login to switch to, and next() is then told that none is
  // available.
  if (!resolve) co_return std::nullopt;
  QCoro::Task<std::optional<YouTubeAttempt>> resolving = resolve(std::move(attempt));
  co_return co_await std::move(resolving);
}

// Records where the download now works, then tells the caller.
QCoro::Task<void> recordTempDirectory(std::shared_ptr<std::optional<QString>> current,
                                      YouTubeHttpRecovery::TempDirectoryCallback outer, QString folder) {
  *current = folder;
  if (!outer) co_return;
  QCoro::Task<void> telling = outer(std::move(folder));
  co_await std::move(telling);
}

// A fresh owner-only folder beside `previous`, "<prefix><unique suffix>"; none when it cannot be made.
std::optional<QString> freshFolderBeside(const QString& previous, const QString& prefix) {
  // cleanPath() drops a trailing slash. For "/tmp/a/" absolutePath() would otherwise give
  // "/tmp/a", and the new folder would land inside the old one instead of beside it.
  const QString parent = QFileInfo(QDir::cleanPath(previous)).absolutePath();
  const core::Result<QString> created = core::createPrivateDirectory(parent, prefix);
  if (created.isFailure()) return std::nullopt;
  return *created.dataOrNull();
}

// Moves the run to a fresh folder beside `previous`; without one, the launcher makes a workspace
// of its own.
QCoro::Task<void> moveToFreshFolder(YouTubeHttpRecovery::TempDirectoryCallback onTempDirectory,
                                    std::shared_ptr<std::optional<QString>> tempDir, qint64 downloadId,
                                    QString previous, QString prefix) {
  const std::optional<QString> fresh = freshFolderBeside(previous, prefix);
  if (!fresh) {
    tempDir->reset();
    logWarning(downloadId, QStringLiteral("could not create a fresh temporary folder"));
    co_return;
  }
  // tempDir is not set here: the callback does it through recordTempDirectory() and tells the
  // outer caller in the same step, so both know the same folder.
  QCoro::Task<void> telling = onTempDirectory(*fresh);
  co_await std::move(telling);
}

}  // namespace

// --- strategies and budget --------------------------------------------------------------------

QString name(YouTubeRecoveryStrategy strategy) {
  // These words are stored in the state file. Changing one makes existing files that contain it
  // read as exhausted.
  switch (strategy) {
    case YouTubeRecoveryStrategy::refresh:
      return QStringLiteral("refresh");
    case YouTubeRecoveryStrategy::restart:
      return QStringLiteral("restart");
    case YouTubeRecoveryStrategy::authentication:
      return QStringLiteral("authentication");
  }
  return QString();
}

std::optional<YouTubeRecoveryStrategy> tryParseYouTubeRecoveryStrategy(const QString& text) {
  // Compares against name(), so reading and writing share one spelling, and case matters. A new
  // strategy has to be added to this list, or its stored name would be rejected.
  for (const YouTubeRecoveryStrategy strategy :
       {YouTubeRecoveryStrategy::refresh, YouTubeRecoveryStrategy::restart, YouTubeRecoveryStrategy::authentication}) {
    if (name(strategy) == text) return strategy;
  }
  return std::nullopt;
}

// Fills both limits: next() finds no strategy left, and the restart for unproven partial media is
// refused too.
YouTubeRecoveryBudget YouTubeRecoveryBudget::exhausted() {
  YouTubeRecoveryBudget budget;
  budget.used = {YouTubeRecoveryStrategy::refresh, YouTubeRecoveryStrategy::restart,
                 YouTubeRecoveryStrategy::authentication};
  budget.unprovenRestarts = kMaxUnprovenRestarts;
  return budget;
}

void YouTubeRecoveryBudget::use(YouTubeRecoveryStrategy strategy) {
  if (!used.contains(strategy)) used.append(strategy);
}

// Chooses without spending; the caller records the choice with use(). With a new budget, media
// that cannot be resumed gives restart, because a refresh would continue the partial file. If the
// restarted attempt then fails before any media arrives, refresh is still open, and authentication
// comes last. Restart is never chosen without media, as there would be nothing to throw away.
std::optional<YouTubeRecoveryStrategy> YouTubeRecoveryBudget::next(bool authAvailable, bool canResume,
                                                                   bool hasMedia) const {
  if (used.size() >= kMaxStrategies) return std::nullopt;
  if (!hasUsed(YouTubeRecoveryStrategy::refresh) && (!hasMedia || canResume)) return YouTubeRecoveryStrategy::refresh;
  if (!hasUsed(YouTubeRecoveryStrategy::restart) && hasMedia) return YouTubeRecoveryStrategy::restart;
  if (!hasUsed(YouTubeRecoveryStrategy::authentication) && authAvailable) {
    return YouTubeRecoveryStrategy::authentication;
  }
  return std::nullopt;
}

// --- activity ---------------------------------------------------------------------------------

YouTubeRecoveryActivity& YouTubeRecoveryActivity::instance() {
  // Never destroyed: runs may still clean up while the process winds down.
  static YouTubeRecoveryActivity* const activity = new YouTubeRecoveryActivity();
  return *activity;
}

std::optional<int> YouTubeRecoveryActivity::attemptFor(qint64 downloadId) const {
  const auto found = state_.constFind(downloadId);
  if (found == state_.constEnd()) return std::nullopt;
  return *found;
}

void YouTubeRecoveryActivity::set(qint64 downloadId, int attempt) {
  // Changes a copy, so that replace() can compare old and new and stay silent when nothing
  // differs.
  State next = state_;
  next.insert(downloadId, attempt);
  replace(std::move(next));
}

void YouTubeRecoveryActivity::remove(qint64 downloadId) {
  if (!state_.contains(downloadId)) return;
  State next = state_;
  next.remove(downloadId);
  replace(std::move(next));
}

void YouTubeRecoveryActivity::replace(State next) {
  if (next == state_) return;
  // Stored before the signal is sent, so a slot that calls attemptFor() already sees the new
  // state.
  state_ = std::move(next);
  Q_EMIT changed(state_);
}

// --- recovery ---------------------------------------------------------------------------------

YouTubeHttpRecovery::YouTubeHttpRecovery(DirectoryProvider directory, DelayProvider delay,
                                         EngineSwitch unprovenPartialRestartOff)
    : directory_(directory ? std::move(directory) : DirectoryProvider(&YouTubeHttpRecovery::defaultDirectory)),
      delay_(delay ? std::move(delay) : DelayProvider(&YouTubeHttpRecovery::defaultDelay)),
      unprovenPartialRestartOff_(unprovenPartialRestartOff ? std::move(unprovenPartialRestartOff)
                                                           : EngineSwitch([] { return false; })),
      runs_(std::make_shared<Runs>()) {}

YouTubeHttpRecovery::~YouTubeHttpRecovery() = default;

QString YouTubeHttpRecovery::defaultDirectory() {
  // The support folder is already the brand's own (…/<brand word>).
  return QDir(core::applicationSupportDirectory()).filePath(QStringLiteral("youtube_recovery"));
}

std::chrono::milliseconds YouTubeHttpRecovery::defaultDelay() {
  // bounded(6) gives 0 to 5, so the wait is 5 to 10 whole seconds.
  const auto seconds = std::chrono::seconds(5 + QRandomGenerator::global()->bounded(6));
  return std::chrono::duration_cast<std::chrono::milliseconds>(seconds);
}

QString YouTubeHttpRecovery::stateFile(qint64 downloadId) const { return stateFileIn(directory_, downloadId); }

YouTubeRecoveryBudget YouTubeHttpRecovery::loadBudget(qint64 downloadId, const QString& url) const {
  return readBudget(stateFile(downloadId), url);
}

// A post-processing failure is never a media 403, even when its details carry the key.
bool YouTubeHttpRecovery::is403(const YtDlpException& exception) {
  return exception.type != YtDlpErrorType::postProcessingFailed && isTrueDetail(exception.details, kMedia403Key);
}

// Works on a copy and marks it as handled by the recovery. Only a media 403 also gets a new type
// and message; other errors keep their own.
YtDlpException YouTubeHttpRecovery::terminal(const YtDlpException& exception) {
  YtDlpException final = exception;
  if (is403(exception)) {
    final.type = YtDlpErrorType::accessDenied;
    final.message = QLatin1String(kForbiddenMessage);
  }
  final.details.insert(QLatin1String(kHandledKey), true);
  return final;
}

// Ends the run as paused or cancelled. The flags are set before the signal completes, because the
// stream reads them once it sees the signal. An id without a run is ignored.
void YouTubeHttpRecovery::stop(qint64 downloadId, bool pause) {
  const std::shared_ptr<YouTubeRecoveryRun> run = runs_->value(downloadId);
  if (!run) return;
  run->pause = pause;
  run->interrupted = false;
  run->stopSignal.complete(core::Unit{});
}

void YouTubeHttpRecovery::shutdown() {
  // Goes over a separate list, because a run that ends removes itself from the table.
  const QList<std::shared_ptr<YouTubeRecoveryRun>> running = runs_->values();
  for (const std::shared_ptr<YouTubeRecoveryRun>& run : running) {
    run->pause = false;
    run->interrupted = true;
    run->stopSignal.complete(core::Unit{});
  }
}

// Ends a single run the way shutdown() ends all of them: the last event is then an interruption,
// neither a pause nor a cancellation.
void YouTubeHttpRecovery::interrupt(qint64 downloadId) {
  const std::shared_ptr<YouTubeRecoveryRun> run = runs_->value(downloadId);
  if (!run) return;
  run->pause = false;
  run->interrupted = true;
  run->stopSignal.complete(core::Unit{});
}

bool YouTubeHttpRecovery::hasRun(qint64 downloadId) const { return runs_->contains(downloadId); }

// True from the moment a recoverable error is met until the next attempt is about to launch, which
// includes the wait in between.
bool YouTubeHttpRecovery::isRecovering(qint64 downloadId) const {
  const std::shared_ptr<YouTubeRecoveryRun> run = runs_->value(downloadId);
  return run && run->recovering;
}

QCoro::AsyncGenerator<YtDlpProgressEvent> YouTubeHttpRecovery::run(RunRequest request) {
  // The stream holds copies of what it needs, so it never reaches back into this object.
  return runStream(runs_, directory_, delay_, unprovenPartialRestartOff_, std::move(request));
}

// The parameters are taken by value because the coroutine lives on after the call that created it.
// Each pass of the main loop is one process attempt; a pass ends the stream, breaks out because of
// a stop, or calls relaunch() to prepare the next pass.
QCoro::AsyncGenerator<YtDlpProgressEvent> YouTubeHttpRecovery::runStream(std::shared_ptr<Runs> runs,
                                                                         DirectoryProvider directory,
                                                                         DelayProvider delayProvider,
                                                                         EngineSwitch unprovenRestartOff,
                                                                         RunRequest request) {
  const qint64 id = request.downloadId;
  // A second run for the same id ends without any event. This comes before the cleanup object
  // exists, so the first run keeps its entry.
  if (runs->contains(id)) co_return;

  const auto current = std::make_shared<YouTubeRecoveryRun>();
  runs->insert(id, current);
  // However the stream ends (last event, exception, or a listener that stops listening).
  struct Cleanup {
    std::shared_ptr<Runs> runs;
    std::shared_ptr<YouTubeRecoveryRun> run;
    qint64 id;
    ~Cleanup() {
      // Compared by pointer, so only this run's own entry is removed.
      if (runs->value(id) == run) runs->remove(id);
      YouTubeRecoveryActivity::instance().remove(id);
    }
  } cleanup{runs, current, id};
  const auto stopped = [&current] { return current->stopSignal.isCompleted(); };
  YouTubeRecoveryActivity& activity = YouTubeRecoveryActivity::instance();

  std::optional<YouTubeRecoveryBudget> budget;
  // Read on first need, so a download without failures does not open the file. After that the copy
  // in memory is the one that counts.
  const auto ensureBudget = [&] {
    if (!budget) budget = readBudget(stateFileIn(directory, id), request.url);
  };
  const QString stateFolder = directory ? directory() : YouTubeHttpRecovery::defaultDirectory();
  // The budget must be loaded or set before this is called, since it is dereferenced here. A
  // failed save is only logged and the run goes on.
  const auto saveBudget = [&stateFolder, &budget, &request, id]() -> QCoro::Task<void> {
    // The inner lambda captures nothing on purpose: arguments are copied into the coroutine's
    // frame, whereas captures would vanish with the temporary lambda while the task is still
    // running.
    return [](QString folder, qint64 downloadId, QString url, YouTubeRecoveryBudget saved) -> QCoro::Task<void> {
      QCoro::Task<bool> saving = saveBudgetOnWorker(std::move(folder), downloadId, std::move(url), std::move(saved));
      if (!co_await std::move(saving)) logWarning(downloadId, QStringLiteral("could not save the recovery state"));
    }(stateFolder, id, request.url, *budget);
  };
  // A new cycle forgets earlier tries. It is saved before the first launch, so a restart of the
  // program does not bring the old budget back.
  if (request.newHttpRecoveryCycle) {
    budget = YouTubeRecoveryBudget{};
    co_await saveBudget();
  }

  std::optional<YouTubeAttempt> attempt = request.attempt;
  // Shared, because the callback below may change the folder while an attempt is running.
  const auto tempDir = std::make_shared<std::optional<QString>>();
  if (request.existingTempDir && !request.existingTempDir->isEmpty()) *tempDir = request.existingTempDir;
  const TempDirectoryCallback outerTempDirectory = request.onTempDirectory;
  // The launcher may move the download to another folder itself; the run follows it.
  const TempDirectoryCallback onTempDirectory = [tempDir, outerTempDirectory](QString folder) {
    return recordTempDirectory(tempDir, outerTempDirectory, std::move(folder));
  };
  int processAttemptIndex = request.processAttemptIndex;
  bool isRelaunch = false;
  // The highest byte count reported since the last fresh folder. It survives a refresh, so a later
  // failure in the same folder still counts as having media.
  qint64 maxBytes = 0;
  std::optional<YtDlpException> lastMedia403;
  bool strategyApplied = false;
  bool unprotectedMediaHandled = false;
  // Only prepares the values; the launch itself happens at the top of the loop.
  const auto relaunch = [&] {
    ++processAttemptIndex;
    isRelaunch = true;
  };

  while (!stopped()) {
    // One process attempt: events pass on, errors are held back.
    std::optional<YtDlpException> error;
    bool finished = false;
    {
      // The inner scope destroys this event stream before any recovery step touches the folder.
      QCoro::AsyncGenerator<YtDlpProgressEvent> events =
          request.launch(*tempDir, attempt, isRelaunch, processAttemptIndex, onTempDirectory);
      auto it = co_await events.begin();
      while (it != events.end()) {
        YtDlpProgressEvent event = *it;
        if (const auto* failure = std::get_if<YtDlpDownloadError>(&event)) {
          // Reading goes on after an error, so if several arrive the last one is judged.
          error = failure->error;
        } else {
          if (const auto* update = std::get_if<YtDlpProgressUpdate>(&event)) {
            const qint64 bytes = update->progress.downloadedBytes.value_or(0);
            if (bytes > 0) {
              // Arriving bytes show that the transfer is running again, so the published recovery
              // entry is withdrawn.
              activity.remove(id);
              maxBytes = std::max(maxBytes, bytes);
            }
          }
          const bool ends = std::holds_alternative<YtDlpDownloadComplete>(event) ||
                            std::holds_alternative<YtDlpDownloadInterrupted>(event) ||
                            std::holds_alternative<YtDlpDownloadPaused>(event) ||
                            std::holds_alternative<YtDlpDownloadCancelled>(event);
          // Logged before the event is passed on, because a listener may stop after the final
          // event and code behind the yield would then not run.
          if (std::holds_alternative<YtDlpDownloadComplete>(event) && strategyApplied) {
            ensureBudget();
            logWarning(id, QStringLiteral("outcome=completed attempts=%1/3").arg(budget->used.size()));
          }
          co_yield std::move(event);
          if (ends) {
            finished = true;
            break;
          }
        }
        co_await ++it;
      }
    }
    if (finished) co_return;
    // A stop during the attempt takes effect now.
    if (stopped()) break;
    // The attempt ended with neither a final event nor an error, so there is nothing to judge and
    // the stream just ends.
    if (!error) co_return;
    const QString source = sourceOf(error->details);
    const bool firstProcessAttempt = !isRelaunch;

    // A kept analysis that failed before any byte: read the link afresh, once.
    if (firstProcessAttempt && isTrueDetail(error->details, kStartedFromKeptReadKey)) {
      // Progress events alone do not prove that nothing was stored, so the folder is measured too.
      // A failed measure counts as bytes present and prevents this relaunch. The relaunch spends
      // no budget, and isRelaunch keeps it from happening twice.
      bool sawNoBytes = maxBytes == 0;
      if (sawNoBytes && *tempDir) {
        QCoro::Task<std::optional<qint64>> measuring = measurePartial(request.partialBytes, **tempDir);
        const std::optional<qint64> partial = co_await std::move(measuring);
        sawNoBytes = partial && *partial == 0;
        if (stopped()) break;
      }
      if (sawNoBytes) {
        logWarning(id, QStringLiteral("kept analysis failed (%1); reading the link").arg(name(error->type)));
        relaunch();
        continue;
      }
    }

    // Partial media of an earlier session that no checkpoint protects: start over, twice at most.
    if (!strategyApplied && !unprotectedMediaHandled && !unprovenRestartOff() &&
        isTrueDetail(error->details, kUnprovenPartialKey) && *tempDir) {
      ensureBudget();
      if (budget->unprovenRestarts < YouTubeRecoveryBudget::kMaxUnprovenRestarts) {
        // Counted and saved before anything is deleted, so a crash during the removal cannot give
        // the try back.
        budget->unprovenRestarts += 1;
        co_await saveBudget();
        const QString previous = **tempDir;
        QCoro::Task<bool> discarding = discardFolder(request.discardTempDirectory, previous);
        const bool discarded = co_await std::move(discarding);
        if (stopped()) break;
        // Set even if the discard failed, so this branch is not entered again in this run. The
        // error then goes on to the strategies below.
        unprotectedMediaHandled = true;
        if (discarded) {
          QCoro::Task<void> moving =
              moveToFreshFolder(onTempDirectory, tempDir, id, previous, QStringLiteral("%1_restart_").arg(id));
          co_await std::move(moving);
          logWarning(id, QStringLiteral("earlier session left media without a checkpoint; starting over"));
          maxBytes = 0;
          relaunch();
          continue;
        }
      }
    }

    // A login switch that found no usable session reports the 403 that led to it.
    if (is403(*error)) lastMedia403 = *error;
    if (strategyApplied && source == QLatin1String(kAuthSessionUnavailable) && lastMedia403) {
      YtDlpProgressEvent reported = YtDlpDownloadError{terminal(*lastMedia403)};
      co_yield std::move(reported);
      co_return;
    }

    // Only media 403s and the engine's own recovery guards are worth a strategy.
    const bool recoverable = is403(*error) || isGuardSource(source);
    if (!recoverable) {
      // An error after a strategy, or one that merely looks like a 403, is marked as handled; any
      // other error goes out unchanged.
      const bool handled = strategyApplied || isTrueDetail(error->details, kYtDlpDetailLooksLikeHttp403);
      YtDlpProgressEvent reported = YtDlpDownloadError{handled ? terminal(*error) : *error};
      co_yield std::move(reported);
      co_return;
    }

    // Which strategy, if any.
    current->recovering = true;
    ensureBudget();
    bool hasMedia = maxBytes > 0 || isGuardSource(source);
    if (!hasMedia && *tempDir) {
      QCoro::Task<std::optional<qint64>> measuring = measurePartial(request.partialBytes, **tempDir);
      const std::optional<qint64> partial = co_await std::move(measuring);
      // An unknown size counts as media. If the partial cannot be resumed either, next() then
      // picks restart instead of a refresh that would continue it.
      hasMedia = !partial || *partial > 0;
      if (stopped()) break;
    }
    bool canResume = true;
    for (const char* key : kResumableKeys) canResume = canResume && isTrueDetail(error->details, key);
    // Asked first as if no other login existed, so the resolver runs only when neither refresh nor
    // restart is open.
    std::optional<YouTubeRecoveryStrategy> strategy = budget->next(false, canResume, hasMedia);
    std::optional<YouTubeAttempt> otherModeAttempt;
    if (!strategy && budget->used.size() < YouTubeRecoveryBudget::kMaxStrategies) {
      QCoro::Task<std::optional<YouTubeAttempt>> resolving =
          resolveAttempt(request.resolveAuthenticationAttempt, attempt);
      otherModeAttempt = co_await std::move(resolving);
      strategy = budget->next(otherModeAttempt.has_value(), canResume, hasMedia);
    }
    if (stopped()) break;
    // The strategy about to be applied is not counted yet: with one already used, the log below
    // says attempt=2/3.
    const qsizetype usedBefore = budget->used.size();
    if (!strategy) {
      logWarning(id, QStringLiteral("outcome=failed attempts=%1/3").arg(usedBefore));
      YtDlpProgressEvent reported = YtDlpDownloadError{terminal(*error)};
      co_yield std::move(reported);
      co_return;
    }

    // Apply it after a wait that a stop cuts short.
    const std::chrono::milliseconds delay = delayProvider ? delayProvider() : defaultDelay();
    logWarning(id, QStringLiteral("strategy=%1 attempt=%2/3 delay_ms=%3 has_media=%4 can_resume=%5")
                       .arg(name(*strategy))
                       .arg(usedBefore + 1)
                       .arg(delay.count())
                       .arg(recoveryBoolText(hasMedia), recoveryBoolText(canResume)));
    current->recovering = true;
    activity.set(id, static_cast<int>(usedBefore + 1));
    // Returns after the delay or as soon as a stop completes the signal. The result is not needed,
    // since stopped() tells the two apart.
    QCoro::Task<std::optional<core::Unit>> waiting = current->stopSignal.waitFor(delay);
    co_await std::move(waiting);
    if (stopped()) break;

    // A refresh keeps the folder and its partial file. Restart and authentication both begin with
    // nothing, so the old folder has to go first.
    if (*strategy != YouTubeRecoveryStrategy::refresh) {
      if (*tempDir) {
        const QString previous = **tempDir;
        QCoro::Task<bool> discarding = discardFolder(request.discardTempDirectory, previous);
        const bool discarded = co_await std::move(discarding);
        if (stopped()) break;
        // The run ends here instead of downloading beside leftovers. The strategy has not been
        // marked as used, so a later run may still choose it.
        if (!discarded) {
          YtDlpException failure;
          failure.type = YtDlpErrorType::unknown;
          failure.message = QLatin1String(kDiscardFailedMessage);
          YtDlpProgressEvent reported = YtDlpDownloadError{terminal(failure)};
          co_yield std::move(reported);
          co_return;
        }
        QCoro::Task<void> moving =
            moveToFreshFolder(onTempDirectory, tempDir, id, previous, QStringLiteral("%1_recovery_").arg(id));
        co_await std::move(moving);
      }
      maxBytes = 0;
    }
    if (stopped()) break;

    // Spent only now, after the wait and the discard, yet saved before the launch, so a crash
    // during the next attempt does not give the strategy back.
    budget->use(*strategy);
    co_await saveBudget();
    if (stopped()) {
      // The stop arrived during the save and the strategy was never launched, so it is taken back
      // and saved again for the next session.
      budget->forget(*strategy);
      co_await saveBudget();
      break;
    }
    current->recovering = false;
    strategyApplied = true;
    // Later attempts of this run keep the new login mode as well.
    if (*strategy == YouTubeRecoveryStrategy::authentication) attempt = otherModeAttempt;
    relaunch();
  }

  // Stop ending.
  YtDlpProgressEvent ending = YtDlpDownloadCancelled{};
  if (current->interrupted) {
    ending = YtDlpDownloadInterrupted{};
  } else if (current->pause) {
    ending = YtDlpDownloadPaused{};
  }
  co_yield std::move(ending);
}

}  // namespace app::engines
