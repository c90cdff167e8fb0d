/*
 * Keeps the record of which program serves each media tool, where it lies and which version it
 * has. The first caller that needs a tool starts one start-up search, which prepares the tool
 * folder, looks for Python and registers the usable copies it finds; callers arriving meanwhile
 * wait for that same search. Path lookups then check the registered files on disk again and drop
 * an entry that is no longer sound. Versions and yt-dlp features are remembered together with the
 * file's stamp, so a changed file is asked afresh. The registry may be destroyed during an await,
 * so coroutines that go on using its members hold a QPointer and test it first.
 */
#include "core/tools/binary_manager.h"

#include "core/config/brand_config.h"
#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/tools/tool_installer.h"
#include "core/tools/tool_layout.h"
#include "core/tools/tool_versions.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTimer>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSysInfo>
#include <QtCore/QTimer>

namespace app::core {

namespace {

using namespace std::chrono_literals;

}  // namespace

// `options` is moved from in the first initialiser, so the later members read `options_` instead.
// The installer receives `*this` while the constructor body has not run yet.
BinaryManager::BinaryManager(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      buildSwitches_(options_.preferences),
      skipMarks_(options_.preferences, options_.clock),
      installer_(std::make_unique<ToolInstaller>(*this)) {
  // From here on the runner holds a callable. lookUpCapabilities calls it without a test, and an
  // empty std::function would throw there.
  if (!options_.runner) options_.runner = runToolProgram;
}

// Defined here, where tool_installer.h is included, because destroying the unique_ptr needs the
// complete ToolInstaller type.
BinaryManager::~BinaryManager() = default;

// Safe to call repeatedly: a finished search answers at once, a running one is joined, and a
// failed one is started again by the next call.
QCoro::Task<Result<void>> BinaryManager::initialize() {
  if (search_.done()) {
    appLogger.info(QStringLiteral("✅ [BinaryManager] Already initialized"));
    co_return Result<void>::success();
  }
  Result<void> result = co_await ensureInitialized();
  co_return result;
}

// ---- The start-up search ----

QCoro::Task<Result<void>> ToolStartupSearch::ensureDone() {
  // Only a successful run sets `done_`, so this shortcut cannot hide an earlier failure.
  if (done_) co_return Result<void>::success();
  std::shared_ptr<tools_detail::SharedOutcome<Result<void>>> outcome = running_;
  if (!outcome) {
    outcome = std::make_shared<tools_detail::SharedOutcome<Result<void>>>();
    // Stored before the run begins, because a QCoro task starts executing at once and may finish
    // without suspending. Stored afterwards, a run that failed immediately would stay behind in
    // `running_`, and later callers would get its old failure instead of a new attempt.
    running_ = outcome;
    // The registry may be closed while its tools are looked for: the waiters still get an answer.
    [](QPointer<BinaryManager> owner,
       std::shared_ptr<tools_detail::SharedOutcome<Result<void>>> target) -> QCoro::Task<> {
      Result<void> result = co_await owner->search_.run();
      if (owner) {
        ToolStartupSearch& self = owner->search_;
        if (result.isSuccess()) self.done_ = true;
        // A failed run is forgotten so that the next caller starts again.
        if (self.running_ == target) self.running_.reset();
      }
      // The state is settled before the waiters are answered, so a waiter that calls in again
      // already finds `done_` set or `running_` cleared. The outcome is shared and owned by this
      // coroutine too, so it can be completed even when the registry is gone.
      target->complete(std::move(result));
    }(&owner_, outcome);
  }
  Result<void> result = co_await outcome->wait();
  co_return result;
}

// Fails only when the tool folder cannot be created. A missing tool or a missing Python is no
// failure: the run still succeeds, and the tool simply has no registration afterwards.
QCoro::Task<Result<void>> ToolStartupSearch::run() {
  appLogger.info(QStringLiteral("🔧 [BinaryManager] Initializing..."));
  const BinaryManager::Options& options = owner_.options_;
  const QString dataFolder = options.dataFolder.isEmpty() ? applicationSupportDirectory() : options.dataFolder;
  const QString toolFolder = mediaToolsBinDir(dataFolder);
  if (!QDir().mkpath(toolFolder)) {
    appLogger.warning(QStringLiteral("⚠️ [BinaryManager] Could not create the tool folder ") + toolFolder);
    co_return Result<void>::failure(AppException::storage(QStringLiteral("Could not create the media tools folder"), toolFolder));
  }
  // Set before any job starts, since resolveManagedTool and detectPython read the folder from the
  // owner.
  owner_.toolFolder_ = toolFolder;

  // Has to precede the search below, which looks for the application's own copies in the new
  // folder only.
  const MediaToolsMoveResult moved = moveLegacyMacMediaTools(legacyMacMediaToolsBinDir(dataFolder), toolFolder);
  if (moved.any()) {
    QStringList parts;
    const QMap<QString, QString> properties = moved.toProperties();
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) parts.append(it.key() + u':' + it.value());
    appLogger.info(QStringLiteral("📦 [BinaryManager] Media tools moved: {") + parts.join(QStringLiteral(", ")) + u'}');
    owner_.emitTelemetry(QStringLiteral("media_tools_relocated"), properties);
  }
  appLogger.info(QStringLiteral("📁 [BinaryManager] Bin directory: ") + toolFolder);

  owner_.buildSwitches_.load();

  // The tools are looked for while Python is: finding a tool needs no interpreter, and the start
  // check should cost little more than its slowest tool. Each job touches only its own entries.
  const QList<BinaryType> types = owner_.requiredBinaries();
  // One count for each tool and one for Python: with four tools it starts at 5, and the job that
  // brings it to 0 completes the wait. It is set to the full number up front because a job may
  // finish before the next one is started; counting up job by job could reach 0 too early. It is a
  // plain integer, so the jobs must all resume on the same thread.
  auto remaining = std::make_shared<qsizetype>(types.size() + 1);
  auto allResolved = std::make_shared<tools_detail::SharedOutcome<bool>>();
  [](QPointer<BinaryManager> owner, std::shared_ptr<qsizetype> left,
     std::shared_ptr<tools_detail::SharedOutcome<bool>> done) -> QCoro::Task<> {
    co_await owner->search_.detectPython();
    if (--*left == 0) done->complete(true);
  }(&owner_, remaining, allResolved);
  for (const BinaryType type : types) {
    [](QPointer<BinaryManager> owner, BinaryType kind, std::shared_ptr<qsizetype> left,
       std::shared_ptr<tools_detail::SharedOutcome<bool>> done) -> QCoro::Task<> {
      co_await owner->search_.resolve(kind);
      // Counted down even when the registry has gone, because resolve() returns early then.
      // Without that the run, and everyone waiting in ensureDone(), would hang.
      if (--*left == 0) done->complete(true);
    }(&owner_, type, remaining, allResolved);
  }
  co_await allResolved->wait();
  co_return Result<void>::success();
}

// Looks first for an interpreter that can run the yt-dlp zip application. If there is one,
// gallery-dl uses it as well and the second search is skipped; otherwise gallery-dl gets a search
// of its own. The CA bundle comes last because it is prepared for the interpreter found.
QCoro::Task<void> ToolStartupSearch::detectPython() {
  const QPointer<BinaryManager> self(&owner_);
  const BinaryManager::Options& options = owner_.options_;
  const PythonSearch search{options.pythonCandidates, options.runner};
  std::optional<QString> zipapp = co_await detectZipappPythonCached(options.preferences, search);
  if (!self) co_return;
  // This reference points into the registry, so it may be used after an await only once `self` has
  // been tested again.
  PythonFindings& python = self->python_;
  python.zipapp = std::move(zipapp);
  // GCC 12 mishandles co_await inside conditions and conditional expressions; every await here
  // is a statement of its own.
  if (python.zipapp) {
    python.galleryDl = python.zipapp;
  } else {
    std::optional<QString> galleryDl = co_await detectGalleryDlPython(search);
    if (!self) co_return;
    python.galleryDl = std::move(galleryDl);
  }
  if (python.zipapp) {
    appLogger.info(QStringLiteral("🐍 [BinaryManager] Python 3.11+ found: ") + *python.zipapp);
  } else {
    appLogger.info(QStringLiteral("⚠️ [BinaryManager] Python 3.11+ not found, using the one-dir build"));
  }
  auto caBundle = co_await preparePythonCaBundle(python.zipapp, self->toolFolder_, self->options_.runner,
                                                 self->options_.systemRootCertificates);
  if (self) python.caBundle = std::move(caBundle);
}

// A registration made by resolveManagedTool is the sign of success, which is why cachedPath() is
// asked instead of a return value. If our own copy is absent or unusable, the system's candidates
// are tried.
QCoro::Task<void> ToolStartupSearch::resolve(BinaryType type) {
  // The application's own copy is current; the system's package is the fallback.
  const QPointer<BinaryManager> self(&owner_);
  co_await resolveManagedTool(type);
  if (!self || self->cachedPath(type)) co_return;
  co_await resolveSystemTool(type);
}

// Tries the candidates in the order given, registers the first that passes and returns true. Also
// called after start-up by getMissingBinaries, which passes `logMissing` as false so that repeated
// lookups do not fill the log with the same message.
QCoro::Task<bool> ToolStartupSearch::resolveSystemTool(BinaryType type, bool logMissing) {
  const QPointer<BinaryManager> self(&owner_);
  const BinaryManager::Options& options = owner_.options_;
  const QString display = binaryDisplayName(type);
  for (const QString& candidate : systemToolCandidates(type, options.systemTools)) {
    // A program that failed once is asked again only after it changed: a hanging one must not
    // hold every later lookup.
    const std::optional<FileStamp> stamp = fileStampOf(candidate);
    const auto refused = refusedSystemCandidates_.find(candidate);
    // Skips a candidate only if its stamp equals the one it was refused with. A candidate without
    // a readable stamp is never skipped here, because nothing could show that it had changed.
    if (refused != refusedSystemCandidates_.end() && stamp && refused->second == *stamp) continue;
    const SystemToolCheck check = co_await verifySystemTool(type, candidate, options.runner, options.versionLimit);
    if (!self) co_return false;
    if (check.passed()) {
      refusedSystemCandidates_.erase(candidate);
      owner_.registerBinary(type, candidate, BinaryLocationKind::system, check.version);
      appLogger.info(QStringLiteral("✅ [BinaryManager] ") + display + QStringLiteral(" supplied by the system: ") +
                     candidate + QStringLiteral(" (") + check.version.value_or(QStringLiteral("version unknown")) + u')');
      co_return true;
    }
    appLogger.warning(QStringLiteral("⚠️ [BinaryManager] System ") + display + QStringLiteral(" at ") + candidate +
                      QStringLiteral(" failed verification: ") + check.reason.value_or(QString()));
    // Stores the stamp taken before the check, not a new one. If the program was replaced while
    // the check ran, the stored stamp no longer matches and the new program gets its own check
    // next time.
    if (stamp) refusedSystemCandidates_[candidate] = *stamp;
  }
  if (logMissing) appLogger.warning(QStringLiteral("❌ [BinaryManager] ") + display + QStringLiteral(" not found"));
  co_return false;
}

// Looks for our own copy in two forms: the one-dir build first, then the single program file. A
// copy is registered only after it passed validation, and older copies are dropped only after
// that, so a failed check never costs the user a fallback.
QCoro::Task<void> ToolStartupSearch::resolveManagedTool(BinaryType type) {
  const QPointer<BinaryManager> self(&owner_);
  const BinaryManager::Options& options = owner_.options_;
  const QString toolFolder = owner_.toolFolder_;
  const QString display = binaryDisplayName(type);
  const std::optional<QString> bundle = bundleProgram(toolFolder, type);
  // A valid one-dir build ends the search here, and a single program file beside it is not looked
  // at. A broken one is left in place and the single file gets its chance.
  if (bundle) {
    const bool valid = co_await validateManagedProgram(type, *bundle, options.runner, options.executionCheckLimit);
    if (!self) co_return;
    if (valid) {
      owner_.registerBinary(type, *bundle, BinaryLocationKind::managed);
      dropReplacedBuilds(toolFolder, type, *bundle);
      co_return;
    }
    appLogger.warning(QStringLiteral("⚠️ [BinaryManager] ") + display +
                      QStringLiteral(" one-dir build failed validation — will re-download"));
  }

  const QString program = binaryProgramPath(toolFolder, type);
  // Both this step and the backup adoption may change what lies at `program`, so they come before
  // the existence test and the validation below.
  if (type == BinaryType::ytDlp) takeStagedYtDlpUpdateLive(toolFolder, program);
  if (adoptBackupProgram(program)) {
    owner_.emitTelemetry(QStringLiteral("binary_bak_adopted"), {{QStringLiteral("binary"), binaryIdentifier(type)}});
  }

  if (QFileInfo::exists(program)) {
    bool valid = co_await validateManagedProgram(type, program, options.runner, options.executionCheckLimit);
    if (!self) co_return;
    std::optional<QString> version;
    if (valid && type == BinaryType::ytDlp) {
      // Our copy must start; otherwise the system's yt-dlp serves until a repair or update.
      const YtDlpStartCheck check = co_await owner_.checkYtDlpStarts(program, options.versionLimit);
      if (!self) co_return;
      if (check.error) {
        appLogger.warning(QStringLiteral("⚠️ [BinaryManager] yt-dlp in the tool folder does not start (") + *check.error +
                          QStringLiteral(")"));
        valid = false;
      }
      version = check.version;
    }
    if (valid) {
      owner_.registerBinary(type, program, BinaryLocationKind::managed, version);
      // Only yt-dlp has a version at this point, from its start check. The note is written when it
      // is missing or differs: a note saying 1.0 beside a program that answers 1.1 is replaced, an
      // equal one is left alone.
      if (version && readVersionNote(program) != version) writeVersionNote(program, *version);
      dropStaleBackups(program);
      if (!bundle) dropRetiredBundles(toolFolder, type);
      co_return;
    }
    appLogger.warning(QStringLiteral("⚠️ [BinaryManager] ") + display + QStringLiteral(" failed validation — will re-download"));
    // The file stays where it is but is not registered, so resolve() goes on to the system's
    // candidates.
    co_return;
  }
  appLogger.info(QStringLiteral("ℹ️ [BinaryManager] ") + display + QStringLiteral(" not in the tool folder"));
}

// ---- The registry ----

QList<BinaryType> BinaryManager::requiredBinaries() const { return allBinaryTypes(); }

// Anything other than arm64 maps to amd64; Qt's "x86_64", for example, becomes "amd64".
QString macOSArch() {
  return QSysInfo::currentCpuArchitecture() == QStringLiteral("arm64") ? QStringLiteral("arm64") : QStringLiteral("amd64");
}

QCoro::Task<std::optional<QString>> BinaryManager::toolSpaceShortfall() const { co_return std::nullopt; }

// Answers from memory without touching the disk, so the file may have vanished since. Callers that
// will run the program go through getBinaryPath(), which checks first.
std::optional<QString> BinaryManager::cachedPath(BinaryType type) const {
  const auto it = registrations_.find(type);
  if (it == registrations_.end()) return std::nullopt;
  return it->second.path;
}

std::optional<BinaryLocationKind> BinaryManager::cachedLocation(BinaryType type) const {
  const auto it = registrations_.find(type);
  if (it == registrations_.end()) return std::nullopt;
  return it->second.location;
}

void BinaryManager::registerBinary(BinaryType type, const QString& path, BinaryLocationKind location,
                                   std::optional<QString> version) {
  // The order matters: remember() accepts a version only for the path that is registered at that
  // moment, so the new registration must already be in place. forgetUnless() before it clears a
  // version that belonged to another path.
  registrations_[type] = Registration{path, location};
  versions_.forgetUnless(type, path);
  if (version) versions_.remember(type, path, version);
}

// Cheap check of files only; no program is started. An unhealthy entry is erased together with its
// version and reported once, since later calls find no registration and return false at the top.
bool BinaryManager::verifyCachedOnDisk(BinaryType type) {
  const auto it = registrations_.find(type);
  if (it == registrations_.end()) return false;
  // A copy, because the path is still needed for the log after the entry is erased below.
  const Registration registration = it->second;
  const QString display = binaryDisplayName(type);
  const bool supplied = registration.location != BinaryLocationKind::managed;

  const QFileInfo program(registration.path);
  // Packages and bundled copies must also be executable, whereas for our own copies existence is
  // enough here.
  bool healthy = program.exists() && (!supplied || program.isExecutable());
  // A one-dir build stands or falls with its runtime folder, so the program file alone proves
  // nothing. This branch also keeps a one-dir program away from the FFprobe test below.
  if (healthy && isBundleProgram(toolFolder_, type, registration.path)) {
    if (!bundleRuntimeIntact(registration.path)) {
      appLogger.error(QStringLiteral("🚨 [BinaryManager] ") + display + QStringLiteral(" runtime folder vanished after initialization"));
      healthy = false;
    }
  } else if (healthy && type == BinaryType::ffmpeg) {
    // FFmpeg counts as healthy only with FFprobe in the same folder. If the companion is lost, the
    // ffmpeg entry goes too, even though ffmpeg itself is still there.
    const QFileInfo ffprobe(program.dir().filePath(QString::fromLatin1(kFfprobeExecutableName)));
    // A packaged ffprobe is small; only a downloaded one has a size floor.
    const bool sound = supplied ? ffprobe.isFile() && ffprobe.isExecutable()
                                : ffprobe.exists() && ffprobe.size() >= kFfprobeMinimumSize;
    if (!sound) {
      appLogger.error(QStringLiteral("🚨 [BinaryManager] Managed FFprobe companion vanished or became truncated after initialization"));
      healthy = false;
    }
  }
  if (healthy) return true;

  registrations_.erase(type);
  versions_.forget(type);
  appLogger.error(QStringLiteral("🚨 [BinaryManager] ") + display + QStringLiteral(" is no longer healthy (was: ") +
                  registration.path + QStringLiteral(") — cache invalidated"));
  emitTelemetry(QStringLiteral("binary_missing_detected"), {{QStringLiteral("binary"), binaryIdentifier(type)}});
  return false;
}

QCoro::Task<std::optional<QString>> BinaryManager::getBinaryPath(BinaryType type) {
  const QPointer<BinaryManager> self(this);
  const Result<void> initialized = co_await ensureInitialized();
  // `self` is tested first because the check after it uses members. After a passed check there is
  // no further await, so the path returned is the one just verified.
  if (!self || initialized.isFailure() || !verifyCachedOnDisk(type)) co_return std::nullopt;
  co_return cachedPath(type);
}

QCoro::Task<bool> BinaryManager::isAvailable(BinaryType type) {
  const QPointer<BinaryManager> self(this);
  const Result<void> initialized = co_await ensureInitialized();
  co_return self && initialized.isSuccess() && verifyCachedOnDisk(type);
}

QCoro::Task<bool> BinaryManager::isBundled(BinaryType type) {
  const QPointer<BinaryManager> self(this);
  const Result<void> initialized = co_await ensureInitialized();
  // The location is an optional, and an empty one compares unequal to `bundled`, so an
  // unregistered tool answers false here.
  if (!self || initialized.isFailure() || cachedLocation(type) != BinaryLocationKind::bundled) co_return false;
  co_return verifyCachedOnDisk(type);
}

QCoro::Task<QList<BinaryType>> BinaryManager::getMissingBinaries() {
  // A failed initialisation caches nothing, so every tool then reads as missing.
  const QPointer<BinaryManager> self(this);
  (void)co_await ensureInitialized();
  QList<BinaryType> missing;
  if (!self) co_return missing;
  for (const BinaryType type : requiredBinaries()) {
    // The check may itself drop a stale entry. The system lookup that follows can then register a
    // replacement, so asking what is missing can change which program serves a tool.
    if (verifyCachedOnDisk(type)) continue;
    // A package installed since start-up serves at once.
    const bool supplied = co_await search_.resolveSystemTool(type, false);
    if (!self) co_return missing;
    if (supplied) continue;
    // A skip mark counts only for optional tools; a required tool is reported as missing even if
    // one is set.
    if (isOptionalBinary(type) && skipMarks_.isActive(type)) continue;
    missing.append(type);
  }
  co_return missing;
}

QCoro::Task<bool> BinaryManager::allBinariesAvailable() {
  const QList<BinaryType> missing = co_await getMissingBinaries();
  co_return missing.isEmpty();
}

QCoro::Task<std::optional<QString>> BinaryManager::getVersion(BinaryType type) {
  const QPointer<BinaryManager> self(this);
  (void)co_await ensureInitialized();
  if (!self) co_return std::nullopt;
  std::optional<QString> version = co_await versions_.version(type);
  co_return version;
}

QCoro::Task<YtDlpCapabilities> BinaryManager::ytDlpCapabilities() {
  const QPointer<BinaryManager> self(this);
  (void)co_await ensureInitialized();
  if (!self || !verifyCachedOnDisk(BinaryType::ytDlp)) co_return YtDlpCapabilities{};
  // The path can be dereferenced because the check above succeeded and nothing is awaited in
  // between.
  YtDlpCapabilities capabilities = co_await versions_.capabilities(*cachedPath(BinaryType::ytDlp));
  co_return capabilities;
}

void BinaryManager::readYtDlpCapabilitiesAhead() {
  // The zero timer postpones the read to the next turn of the event loop, so the caller is not
  // held up. With `this` as context the timer does not fire once the registry is destroyed.
  QTimer::singleShot(0, this, [self = QPointer<BinaryManager>(this)] {
    if (!self) return;
    runDetached(
        [](QPointer<BinaryManager> owner) -> QCoro::Task<void> {
          if (owner) (void)co_await owner->ytDlpCapabilities();
        }(self),
        QStringLiteral("[BinaryManager] Reading what yt-dlp supports"));
  });
}

// ---- The version memory ----

void ToolVersionMemory::remember(BinaryType type, const QString& path, const std::optional<QString>& version) {
  // A lookup that finished after the tool was replaced or dropped must not label the new one.
  const std::optional<QString> registered = owner_.cachedPath(type);
  const std::optional<FileStamp> stamp = fileStampOf(path);
  // Without a stamp the version is not kept, as a later change to the file could not be noticed.
  if (!version || !registered || *registered != path || !stamp) return;
  versions_[type] = RememberedVersion{path, *stamp, *version};
}

void ToolVersionMemory::forget(BinaryType type) { versions_.erase(type); }

// Compares paths only. A file replaced under the same path keeps its entry here, but version()
// then sees the different stamp and discards it.
void ToolVersionMemory::forgetUnless(BinaryType type, const QString& path) {
  const auto remembered = versions_.find(type);
  if (remembered != versions_.end() && remembered->second.path != path) versions_.erase(remembered);
}

// Answers from memory while path and stamp still match. Otherwise the lookup runs once per tool,
// however many callers ask at the same time: the first starts it and the others wait on the same
// outcome. An unregistered tool has no version.
QCoro::Task<std::optional<QString>> ToolVersionMemory::version(BinaryType type) {
  const std::optional<QString> path = owner_.cachedPath(type);
  if (!path) co_return std::nullopt;

  const auto remembered = versions_.find(type);
  if (remembered != versions_.end()) {
    if (remembered->second.path == *path && fileStampOf(*path) == remembered->second.stamp) {
      // A named copy: QCoro 0.8 moves from an lvalue given to co_return.
      std::optional<QString> version = remembered->second.version;
      co_return version;
    }
    versions_.erase(remembered);
  }

  using Outcome = tools_detail::SharedOutcome<std::optional<QString>>;
  std::shared_ptr<Outcome> outcome;
  if (const auto running = versionLookups_.find(type); running != versionLookups_.end()) outcome = running->second;
  if (!outcome) {
    outcome = std::make_shared<Outcome>();
    versionLookups_[type] = outcome;
    // The registry may be closed while the tool answers; the waiters still get the answer.
    [](QPointer<BinaryManager> owner, BinaryType kind, QString program,
       std::shared_ptr<Outcome> target) -> QCoro::Task<> {
      std::optional<QString> version = co_await owner->versions_.lookUpVersion(kind, program);
      if (owner) {
        auto& lookups = owner->versions_.versionLookups_;
        const auto entry = lookups.find(kind);
        // Removes the entry only if it is still this lookup's own, so that a newer one is not cut
        // loose.
        if (entry != lookups.end() && entry->second == target) lookups.erase(entry);
      }
      target->complete(std::move(version));
    }(&owner_, type, *path, outcome);
  }
  std::optional<QString> version = co_await outcome->wait();
  co_return version;
}

// For our own copies the note beside the program is tried first, which avoids starting the program
// at all. Only a version that could be read is remembered and noted; after a failed query the next
// caller asks again.
QCoro::Task<std::optional<QString>> ToolVersionMemory::lookUpVersion(BinaryType type, QString path) {
  // Notes live only beside programs of the tool folder; the system's folders are not ours.
  const bool managed = owner_.cachedLocation(type) == BinaryLocationKind::managed;
  if (managed) {
    if (const std::optional<QString> noted = readVersionNote(path)) {
      remember(type, path, noted);
      co_return noted;
    }
  }
  const QPointer<BinaryManager> self(&owner_);
  const BinaryManager::Options& options = owner_.options_;
  const std::optional<QString> version = co_await queryToolVersion(type, path, options.runner, options.versionLimit);
  if (!self) co_return version;
  if (version) {
    remember(type, path, version);
    appLogger.info(QStringLiteral("📦 [BinaryManager] ") + binaryDisplayName(type) + QStringLiteral(" version: ") + *version);
    if (managed) writeVersionNote(path, *version);
  }
  co_return version;
}

// Works like version(): a remembered answer is valid for one path and stamp, and callers that
// arrive during a lookup share its result.
QCoro::Task<YtDlpCapabilities> ToolVersionMemory::capabilities(QString path) {
  if (capabilities_ && capabilities_->path == path && fileStampOf(path) == capabilities_->stamp) {
    YtDlpCapabilities remembered = capabilities_->capabilities;
    co_return remembered;
  }

  using Outcome = tools_detail::SharedOutcome<YtDlpCapabilities>;
  std::shared_ptr<Outcome> outcome = capabilitiesLookup_;
  if (!outcome) {
    outcome = std::make_shared<Outcome>();
    capabilitiesLookup_ = outcome;
    [](QPointer<BinaryManager> owner, QString program, std::shared_ptr<Outcome> target) -> QCoro::Task<> {
      YtDlpCapabilities capabilities = co_await owner->versions_.lookUpCapabilities(program);
      if (owner && owner->versions_.capabilitiesLookup_ == target) owner->versions_.capabilitiesLookup_.reset();
      target->complete(std::move(capabilities));
    }(&owner_, path, outcome);
  }
  YtDlpCapabilities capabilities = co_await outcome->wait();
  co_return capabilities;
}

QCoro::Task<YtDlpCapabilities> ToolVersionMemory::lookUpCapabilities(QString path) {
  // The registry may be closed while yt-dlp answers; the answer still reaches the reader.
  const QPointer<BinaryManager> self(&owner_);
  // Taken before the program is asked and compared again at the end, so that an answer from a file
  // replaced meanwhile is not remembered for its successor.
  const std::optional<FileStamp> stamp = fileStampOf(path);
  // A program asked before (same path, size, modification time and version) is not asked again.
  const QString toolFolder = owner_.toolFolder_;
  const QString notePath = toolFolder.isEmpty() ? QString() : ytDlpCapabilitiesNotePath(toolFolder);
  std::optional<QString> knownVersion;
  // The remembered version is handed to the note reader only if it belongs to exactly this file,
  // as path and stamp both have to match.
  if (const auto remembered = versions_.find(BinaryType::ytDlp);
      remembered != versions_.end() && remembered->second.path == path && stamp && remembered->second.stamp == *stamp) {
    knownVersion = remembered->second.version;
  }
  if (std::optional<YtDlpCapabilities> noted =
          notePath.isEmpty() ? std::nullopt : readYtDlpCapabilitiesNote(notePath, path, knownVersion)) {
    // The note supplies the version as well, which spares a separate version query later.
    if (!knownVersion) remember(BinaryType::ytDlp, path, noted->version);
    if (stamp) capabilities_ = RememberedCapabilities{path, *stamp, *noted};
    co_return *noted;
  }
  YtDlpCapabilities capabilities;
  capabilities.version = co_await owner_.getVersion(BinaryType::ytDlp);
  if (!self) co_return capabilities;
  const QStringList helpArguments{QStringLiteral("--help")};
  // The runner is copied: the registry's own may be gone when the run ends.
  const ToolRunner runner = owner_.options_.runner;
  const ToolRun help = co_await runner(path, helpArguments, owner_.options_.versionLimit);
  if (!help.exitedWith(0)) {
    appLogger.warning(QStringLiteral("⚠️ [BinaryManager] Could not read what yt-dlp supports: ") +
                      (help.error.isEmpty() ? QStringLiteral("exit ") + QString::number(help.exitCode) : help.error));
    // The answer carries the version but no options and is not kept, so the next reader runs the
    // help again.
    co_return capabilities;
  }
  capabilities.options = parseYtDlpHelpOptions(help.standardOutput);
  if (!self) co_return capabilities;
  // Kept only for the program it was read from, and only when it could be read.
  if (stamp && owner_.cachedPath(BinaryType::ytDlp) == path && fileStampOf(path) == stamp) {
    capabilities_ = RememberedCapabilities{path, *stamp, capabilities};
    if (!notePath.isEmpty() && !writeYtDlpCapabilitiesNote(notePath, path, capabilities)) {
      appLogger.warning(QStringLiteral("⚠️ [BinaryManager] Could not keep what yt-dlp supports in ") + notePath);
    }
  }
  co_return capabilities;
}

QCoro::Task<YtDlpStartCheck> BinaryManager::checkYtDlpStarts(QString path, std::chrono::milliseconds timeout) {
  YtDlpStartCheck check = co_await core::checkYtDlpStarts(std::move(path), options_.runner, timeout);
  co_return check;
}

void BinaryManager::emitTelemetry(const QString& event, const QMap<QString, QString>& properties) const {
  if (!telemetrySink_) return;
  try {
    telemetrySink_(event, properties);
  } catch (...) {
    // The sink must never break the registry.
  }
}

// Lets code outside the class announce that the set of usable tools may have changed.
void refreshBinaryAvailability(BinaryManager& manager) { Q_EMIT manager.availabilityChanged(); }

// Asks once straight away and then polls until yt-dlp is available, the limit runs out, `disposed`
// answers true or the manager is gone. The limit starts after the first lookup, so time spent in
// the start-up search is not counted.
QCoro::Task<std::optional<QString>> awaitBinaryPath(QPointer<BinaryManager> manager, std::function<bool()> disposed,
                                                    std::chrono::milliseconds interval, std::chrono::milliseconds limit) {
  if (!manager) co_return std::nullopt;
  std::optional<QString> path = co_await manager->getBinaryPath(BinaryType::ytDlp);
  if (path) co_return path;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A limit of zero therefore means a single lookup.
    if (remaining <= 0ms) co_return std::nullopt;
    // The last pause is cut to the time left: with an interval of 500 ms and a limit of 1200 ms
    // the pauses are about 500, 500 and 200 ms, each followed by a lookup.
    co_await QCoro::sleepFor(std::min(interval, remaining));
    if ((disposed && disposed()) || !manager) co_return std::nullopt;
    path = co_await manager->getBinaryPath(BinaryType::ytDlp);
    if (path) co_return path;
  }
}

QCoro::Task<std::optional<QString>> installedYtdlpVersion(BinaryManager& manager, std::chrono::milliseconds limit) {
  const std::optional<std::optional<QString>> version =
      co_await tools_detail::withTimeLimit(manager.getVersion(BinaryType::ytDlp), limit);
  // Flattens the two optionals: no answer from withTimeLimit and an unknown version both reach the
  // caller as an empty value.
  co_return version.value_or(std::nullopt);
}

QDateTime BinaryManager::now() const { return options_.clock ? options_.clock() : QDateTime::currentDateTime(); }

// Depends on what the start-up search found: before it has looked for Python, `zipapp` is empty
// and the choice is made as if there were no interpreter.
BinaryInfoResolution BinaryManager::resolveBinaryInfo(BinaryType type) const {
  return core::resolveBinaryInfo(type, options_.sources,
                                 YtDlpBuildChoice{python_.zipapp.has_value(), buildSwitches_.ytDlpOneDirOff()});
}

// ---- Queries of the yt-dlp update ----

QCoro::Task<bool> ytDlpMissingOrBroken(BinaryManager& manager) {
  const QPointer<BinaryManager> self(&manager);
  const std::optional<QString> path = co_await manager.getBinaryPath(BinaryType::ytDlp);
  // A registry that closed during the wait also counts as missing.
  if (!self || !path) co_return true;
  const YtDlpStartCheck check = co_await manager.checkYtDlpStarts(*path, 30s);
  co_return check.error.has_value();
}

// Tells whether the installed yt-dlp has a different form from the one that would be chosen now.
// Only our own copies are judged; with a system copy, no copy or no download information the
// answer is false.
QCoro::Task<bool> ytDlpLayoutOutdated(BinaryManager& manager) {
  const QPointer<BinaryManager> self(&manager);
  (void)co_await manager.ensureInitialized();
  if (!self) co_return false;
  const std::optional<QString> path = manager.cachedPath(BinaryType::ytDlp);
  if (!path || manager.cachedLocation(BinaryType::ytDlp) != BinaryLocationKind::managed) co_return false;
  const BinaryInfoResolution resolution = manager.resolveBinaryInfo(BinaryType::ytDlp);
  if (!resolution.info) co_return false;
  const bool wantsBundle = resolution.info->bundleExecutable.has_value();
  // True when exactly one side is a one-dir build. If a suitable Python has appeared and the
  // choice is now the single file, an installed one-dir build gives false != true, so it is
  // outdated.
  co_return wantsBundle != isBundleProgram(manager.toolFolder(), BinaryType::ytDlp, *path);
}

ToolLocation toolLocation(const BinaryManager& manager, BinaryType type) {
  const std::optional<BinaryLocationKind> location = manager.cachedLocation(type);
  if (!location) return ToolLocation::missing;
  switch (*location) {
    case BinaryLocationKind::bundled: return ToolLocation::bundled;
    case BinaryLocationKind::system: return ToolLocation::system;
    case BinaryLocationKind::managed:
    case BinaryLocationKind::legacyBundled: break;
  }
  const QString toolFolder = manager.toolFolder();
  // The added slash keeps sibling folders out: with the tool folder /a/bin, the path
  // /a/bin2/yt-dlp does not match. The path is present because the location came from the same
  // registration.
  if (!toolFolder.isEmpty() && manager.cachedPath(type)->startsWith(toolFolder + u'/')) return ToolLocation::managed;
  return ToolLocation::legacy;
}

}  // namespace app::core
