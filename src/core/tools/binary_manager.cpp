#include "core/tools/binary_manager.h"

#include "core/config/brand_config.h"
#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/tools/tool_installer.h"
#include "core/tools/tool_layout.h"
#include "core/tools/tool_versions.h"

#include <QCoro/QCoroTimer>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSysInfo>


namespace app::core {

namespace {

using namespace std::chrono_literals;

}  // namespace

BinaryManager::BinaryManager(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      buildSwitches_(options_.preferences),
      skipMarks_(options_.preferences, options_.clock),
      installer_(std::make_unique<ToolInstaller>(*this)) {
  if (!options_.runner) options_.runner = runToolProgram;
}

BinaryManager::~BinaryManager() = default;

QCoro::Task<Result<void>> BinaryManager::initialize() {
  if (initialized_) {
    appLogger.info(QStringLiteral("✅ [BinaryManager] Already initialized"));
    co_return Result<void>::success();
  }
  Result<void> result = co_await ensureInitialized();
  co_return result;
}

QCoro::Task<Result<void>> BinaryManager::ensureInitialized() {
  if (initialized_) co_return Result<void>::success();
  std::shared_ptr<tools_detail::SharedOutcome<Result<void>>> outcome = initialization_;
  if (!outcome) {
    outcome = std::make_shared<tools_detail::SharedOutcome<Result<void>>>();
    initialization_ = outcome;
    // The registry may be closed while its tools are looked for: the waiters still get an answer.
    [](QPointer<BinaryManager> self, std::shared_ptr<tools_detail::SharedOutcome<Result<void>>> target) -> QCoro::Task<> {
      Result<void> result = co_await self->runInitialization();
      if (self) {
        if (result.isSuccess()) self->initialized_ = true;
        // A failed run is forgotten so that the next caller starts again.
        if (self->initialization_ == target) self->initialization_.reset();
      }
      target->complete(std::move(result));
    }(this, outcome);
  }
  Result<void> result = co_await outcome->wait();
  co_return result;
}

QCoro::Task<Result<void>> BinaryManager::runInitialization() {
  appLogger.info(QStringLiteral("🔧 [BinaryManager] Initializing..."));
  const QString dataFolder = options_.dataFolder.isEmpty() ? applicationSupportDirectory() : options_.dataFolder;
  const QString toolFolder = mediaToolsBinDir(dataFolder);
  if (!QDir().mkpath(toolFolder)) {
    appLogger.warning(QStringLiteral("⚠️ [BinaryManager] Could not create the tool folder ") + toolFolder);
    co_return Result<void>::failure(AppException::storage(QStringLiteral("Could not create the media tools folder"), toolFolder));
  }
  toolFolder_ = toolFolder;

  const MediaToolsMoveResult moved = moveLegacyMacMediaTools(legacyMacMediaToolsBinDir(dataFolder), toolFolder_);
  if (moved.any()) {
    QStringList parts;
    const QMap<QString, QString> properties = moved.toProperties();
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) parts.append(it.key() + u':' + it.value());
    appLogger.info(QStringLiteral("📦 [BinaryManager] Media tools moved: {") + parts.join(QStringLiteral(", ")) + u'}');
    emitTelemetry(QStringLiteral("media_tools_relocated"), properties);
  }
  appLogger.info(QStringLiteral("📁 [BinaryManager] Bin directory: ") + toolFolder_);

  buildSwitches_.load();

  // The tools are looked for while Python is: finding a tool needs no interpreter, and the start
  // check should cost little more than its slowest tool. Each job touches only its own entries.
  const QList<BinaryType> types = requiredBinaries();
  auto remaining = std::make_shared<qsizetype>(types.size() + 1);
  auto allResolved = std::make_shared<tools_detail::SharedOutcome<bool>>();
  [](QPointer<BinaryManager> self, std::shared_ptr<qsizetype> left,
     std::shared_ptr<tools_detail::SharedOutcome<bool>> done) -> QCoro::Task<> {
    co_await self->detectPython();
    if (--*left == 0) done->complete(true);
  }(this, remaining, allResolved);
  for (const BinaryType type : types) {
    [](QPointer<BinaryManager> self, BinaryType kind, std::shared_ptr<qsizetype> left,
       std::shared_ptr<tools_detail::SharedOutcome<bool>> done) -> QCoro::Task<> {
      co_await self->resolve(kind);
      if (--*left == 0) done->complete(true);
    }(this, type, remaining, allResolved);
  }
  co_await allResolved->wait();
  co_return Result<void>::success();
}

QCoro::Task<void> BinaryManager::detectPython() {
  const QPointer<BinaryManager> self(this);
  const PythonSearch search{options_.pythonCandidates, options_.runner};
  std::optional<QString> zipapp = co_await detectZipappPythonCached(options_.preferences, search);
  if (!self) co_return;
  zipappPython_ = std::move(zipapp);
  // GCC 12 mishandles co_await inside conditions and conditional expressions; every await here
  // is a statement of its own.
  if (zipappPython_) {
    galleryDlPython_ = zipappPython_;
  } else {
    std::optional<QString> galleryDl = co_await detectGalleryDlPython(search);
    if (!self) co_return;
    galleryDlPython_ = std::move(galleryDl);
  }
  if (zipappPython_) {
    appLogger.info(QStringLiteral("🐍 [BinaryManager] Python 3.11+ found: ") + *zipappPython_);
  } else {
    appLogger.info(QStringLiteral("⚠️ [BinaryManager] Python 3.11+ not found, using the one-dir build"));
  }
  auto caBundle = co_await preparePythonCaBundle(zipappPython_, toolFolder_, options_.runner, options_.systemRootCertificates);
  if (self) caBundlePath_ = std::move(caBundle);
}

QCoro::Task<void> BinaryManager::resolve(BinaryType type) {
  // The application's own copy is current; the system's package is the fallback.
  const QPointer<BinaryManager> self(this);
  co_await resolveManagedTool(type);
  if (!self || cachedPath(type)) co_return;
  co_await resolveSystemTool(type);
}

QCoro::Task<bool> BinaryManager::resolveSystemTool(BinaryType type, bool logMissing) {
  const QPointer<BinaryManager> self(this);
  const QString display = binaryDisplayName(type);
  for (const QString& candidate : systemToolCandidates(type, options_.systemTools)) {
    // A program that failed once is asked again only after it changed: a hanging one must not
    // hold every later lookup.
    const std::optional<FileStamp> stamp = fileStampOf(candidate);
    const auto refused = refusedSystemCandidates_.find(candidate);
    if (refused != refusedSystemCandidates_.end() && stamp && refused->second == *stamp) continue;
    const SystemToolCheck check = co_await verifySystemTool(type, candidate, options_.runner, options_.versionLimit);
    if (!self) co_return false;
    if (check.passed()) {
      refusedSystemCandidates_.erase(candidate);
      registerBinary(type, candidate, BinaryLocationKind::system, check.version);
      appLogger.info(QStringLiteral("✅ [BinaryManager] ") + display + QStringLiteral(" supplied by the system: ") +
                     candidate + QStringLiteral(" (") + check.version.value_or(QStringLiteral("version unknown")) + u')');
      co_return true;
    }
    appLogger.warning(QStringLiteral("⚠️ [BinaryManager] System ") + display + QStringLiteral(" at ") + candidate +
                      QStringLiteral(" failed verification: ") + check.reason.value_or(QString()));
    if (stamp) refusedSystemCandidates_[candidate] = *stamp;
  }
  if (logMissing) appLogger.warning(QStringLiteral("❌ [BinaryManager] ") + display + QStringLiteral(" not found"));
  co_return false;
}

QCoro::Task<void> BinaryManager::resolveManagedTool(BinaryType type) {
  const QPointer<BinaryManager> self(this);
  const QString display = binaryDisplayName(type);
  const std::optional<QString> bundle = bundleProgram(toolFolder_, type);
  if (bundle) {
    const bool valid = co_await validateManagedProgram(type, *bundle, options_.runner, options_.executionCheckLimit);
    if (!self) co_return;
    if (valid) {
      registerBinary(type, *bundle, BinaryLocationKind::managed);
      dropReplacedBuilds(toolFolder_, type, *bundle);
      co_return;
    }
    appLogger.warning(QStringLiteral("⚠️ [BinaryManager] ") + display +
                      QStringLiteral(" one-dir build failed validation — will re-download"));
  }

  const QString program = binaryProgramPath(toolFolder_, type);
  if (type == BinaryType::ytDlp) takeStagedYtDlpUpdateLive(toolFolder_, program);
  if (adoptBackupProgram(program)) {
    emitTelemetry(QStringLiteral("binary_bak_adopted"), {{QStringLiteral("binary"), binaryIdentifier(type)}});
  }

  if (QFileInfo::exists(program)) {
    bool valid = co_await validateManagedProgram(type, program, options_.runner, options_.executionCheckLimit);
    if (!self) co_return;
    std::optional<QString> version;
    if (valid && type == BinaryType::ytDlp) {
      // Our copy must start; otherwise the system's yt-dlp serves until a repair or update.
      const YtDlpStartCheck check = co_await checkYtDlpStarts(program, options_.versionLimit);
      if (!self) co_return;
      if (check.error) {
        appLogger.warning(QStringLiteral("⚠️ [BinaryManager] yt-dlp in the tool folder does not start (") + *check.error +
                          QStringLiteral(")"));
        valid = false;
      }
      version = check.version;
    }
    if (valid) {
      registerBinary(type, program, BinaryLocationKind::managed, version);
      if (version && readVersionNote(program) != version) writeVersionNote(program, *version);
      dropStaleBackups(program);
      if (!bundle) dropRetiredBundles(toolFolder_, type);
      co_return;
    }
    appLogger.warning(QStringLiteral("⚠️ [BinaryManager] ") + display + QStringLiteral(" failed validation — will re-download"));
    co_return;
  }
  appLogger.info(QStringLiteral("ℹ️ [BinaryManager] ") + display + QStringLiteral(" not in the tool folder"));
}

QList<BinaryType> BinaryManager::requiredBinaries() const {
  if (isGalleryDlSupported()) return allBinaryTypes();
  return {BinaryType::ytDlp, BinaryType::ffmpeg, BinaryType::deno};
}

QString BinaryManager::macOSArch() {
  return QSysInfo::currentCpuArchitecture() == QStringLiteral("arm64") ? QStringLiteral("arm64") : QStringLiteral("amd64");
}

QCoro::Task<std::optional<QString>> BinaryManager::toolSpaceShortfall() const { co_return std::nullopt; }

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
  registrations_[type] = Registration{path, location};
  const auto remembered = versions_.find(type);
  if (remembered != versions_.end() && remembered->second.path != path) versions_.erase(remembered);
  if (version) rememberVersion(type, path, version);
}

void BinaryManager::rememberVersion(BinaryType type, const QString& path, const std::optional<QString>& version) {
  // A lookup that finished after the tool was replaced or dropped must not label the new one.
  const std::optional<QString> registered = cachedPath(type);
  const std::optional<FileStamp> stamp = fileStampOf(path);
  if (!version || !registered || *registered != path || !stamp) return;
  versions_[type] = RememberedVersion{path, *stamp, *version};
}

bool BinaryManager::verifyCachedOnDisk(BinaryType type) {
  const auto it = registrations_.find(type);
  if (it == registrations_.end()) return false;
  const Registration registration = it->second;
  const QString display = binaryDisplayName(type);
  const bool supplied = registration.location != BinaryLocationKind::managed;

  const QFileInfo program(registration.path);
  bool healthy = program.exists() && (!supplied || program.isExecutable());
  if (healthy && isBundleProgram(toolFolder_, type, registration.path)) {
    if (!bundleRuntimeIntact(registration.path)) {
      appLogger.error(QStringLiteral("🚨 [BinaryManager] ") + display + QStringLiteral(" runtime folder vanished after initialization"));
      healthy = false;
    }
  } else if (healthy && type == BinaryType::ffmpeg) {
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
  versions_.erase(type);
  appLogger.error(QStringLiteral("🚨 [BinaryManager] ") + display + QStringLiteral(" is no longer healthy (was: ") +
                  registration.path + QStringLiteral(") — cache invalidated"));
  emitTelemetry(QStringLiteral("binary_missing_detected"), {{QStringLiteral("binary"), binaryIdentifier(type)}});
  return false;
}

QCoro::Task<std::optional<QString>> BinaryManager::getBinaryPath(BinaryType type) {
  const QPointer<BinaryManager> self(this);
  const Result<void> initialized = co_await ensureInitialized();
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
    if (verifyCachedOnDisk(type)) continue;
    // A package installed since start-up serves at once.
    const bool supplied = co_await resolveSystemTool(type, false);
    if (!self) co_return missing;
    if (supplied) continue;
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
  const std::optional<QString> path = cachedPath(type);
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
    [](QPointer<BinaryManager> self, BinaryType kind, QString program, std::shared_ptr<Outcome> target) -> QCoro::Task<> {
      std::optional<QString> version = co_await self->lookUpVersion(kind, program);
      if (self) {
        const auto entry = self->versionLookups_.find(kind);
        if (entry != self->versionLookups_.end() && entry->second == target) self->versionLookups_.erase(entry);
      }
      target->complete(std::move(version));
    }(this, type, *path, outcome);
  }
  std::optional<QString> version = co_await outcome->wait();
  co_return version;
}

QCoro::Task<std::optional<QString>> BinaryManager::lookUpVersion(BinaryType type, QString path) {
  // Notes live only beside programs of the tool folder; the system's folders are not ours.
  const bool managed = cachedLocation(type) == BinaryLocationKind::managed;
  if (managed) {
    if (const std::optional<QString> noted = readVersionNote(path)) {
      rememberVersion(type, path, noted);
      co_return noted;
    }
  }
  const QPointer<BinaryManager> self(this);
  const std::optional<QString> version = co_await queryToolVersion(type, path, options_.runner, options_.versionLimit);
  if (!self) co_return version;
  if (version) {
    rememberVersion(type, path, version);
    appLogger.info(QStringLiteral("📦 [BinaryManager] ") + binaryDisplayName(type) + QStringLiteral(" version: ") + *version);
    if (managed) writeVersionNote(path, *version);
  }
  co_return version;
}

QCoro::Task<YtDlpCapabilities> BinaryManager::ytDlpCapabilities() {
  const QPointer<BinaryManager> self(this);
  (void)co_await ensureInitialized();
  if (!self || !verifyCachedOnDisk(BinaryType::ytDlp)) co_return YtDlpCapabilities{};
  const QString path = *cachedPath(BinaryType::ytDlp);
  if (capabilities_ && capabilities_->path == path && fileStampOf(path) == capabilities_->stamp) {
    YtDlpCapabilities remembered = capabilities_->capabilities;
    co_return remembered;
  }

  using Outcome = tools_detail::SharedOutcome<YtDlpCapabilities>;
  std::shared_ptr<Outcome> outcome = capabilitiesLookup_;
  if (!outcome) {
    outcome = std::make_shared<Outcome>();
    capabilitiesLookup_ = outcome;
    [](QPointer<BinaryManager> self, QString program, std::shared_ptr<Outcome> target) -> QCoro::Task<> {
      YtDlpCapabilities capabilities = co_await self->lookUpCapabilities(program);
      if (self && self->capabilitiesLookup_ == target) self->capabilitiesLookup_.reset();
      target->complete(std::move(capabilities));
    }(this, path, outcome);
  }
  YtDlpCapabilities capabilities = co_await outcome->wait();
  co_return capabilities;
}

QCoro::Task<YtDlpCapabilities> BinaryManager::lookUpCapabilities(QString path) {
  // The registry may be closed while yt-dlp answers; the answer still reaches the reader.
  const QPointer<BinaryManager> self(this);
  const std::optional<FileStamp> stamp = fileStampOf(path);
  // A program asked before (same path, size, modification time and version) is not asked again.
  const QString notePath = toolFolder_.isEmpty() ? QString() : ytDlpCapabilitiesNotePath(toolFolder_);
  std::optional<QString> knownVersion;
  if (const auto remembered = versions_.find(BinaryType::ytDlp);
      remembered != versions_.end() && remembered->second.path == path && stamp && remembered->second.stamp == *stamp) {
    knownVersion = remembered->second.version;
  }
  if (std::optional<YtDlpCapabilities> noted =
          notePath.isEmpty() ? std::nullopt : readYtDlpCapabilitiesNote(notePath, path, knownVersion)) {
    if (!knownVersion) rememberVersion(BinaryType::ytDlp, path, noted->version);
    if (stamp) capabilities_ = RememberedCapabilities{path, *stamp, *noted};
    co_return *noted;
  }
  YtDlpCapabilities capabilities;
  capabilities.version = co_await getVersion(BinaryType::ytDlp);
  if (!self) co_return capabilities;
  const QStringList helpArguments{QStringLiteral("--help")};
  // The runner is copied: the registry's own may be gone when the run ends.
  const ToolRunner runner = options_.runner;
  const ToolRun help = co_await runner(path, helpArguments, options_.versionLimit);
  if (!help.exitedWith(0)) {
    appLogger.warning(QStringLiteral("⚠️ [BinaryManager] Could not read what yt-dlp supports: ") +
                      (help.error.isEmpty() ? QStringLiteral("exit ") + QString::number(help.exitCode) : help.error));
    co_return capabilities;
  }
  capabilities.options = parseYtDlpHelpOptions(help.standardOutput);
  if (!self) co_return capabilities;
  // Kept only for the program it was read from, and only when it could be read.
  if (stamp && cachedPath(BinaryType::ytDlp) == path && fileStampOf(path) == stamp) {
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

void refreshBinaryAvailability(BinaryManager& manager) { Q_EMIT manager.availabilityChanged(); }

QCoro::Task<std::optional<QString>> awaitBinaryPath(QPointer<BinaryManager> manager, std::function<bool()> disposed,
                                                    std::chrono::milliseconds interval, std::chrono::milliseconds limit) {
  if (!manager) co_return std::nullopt;
  std::optional<QString> path = co_await manager->getBinaryPath(BinaryType::ytDlp);
  if (path) co_return path;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining <= 0ms) co_return std::nullopt;
    co_await QCoro::sleepFor(std::min(interval, remaining));
    if ((disposed && disposed()) || !manager) co_return std::nullopt;
    path = co_await manager->getBinaryPath(BinaryType::ytDlp);
    if (path) co_return path;
  }
}

QCoro::Task<std::optional<QString>> installedYtdlpVersion(BinaryManager& manager, std::chrono::milliseconds limit) {
  const std::optional<std::optional<QString>> version =
      co_await tools_detail::withTimeLimit(manager.getVersion(BinaryType::ytDlp), limit);
  co_return version.value_or(std::nullopt);
}

QDateTime BinaryManager::now() const { return options_.clock ? options_.clock() : QDateTime::currentDateTime(); }

BinaryInfoResolution BinaryManager::resolveBinaryInfo(BinaryType type) const {
  return core::resolveBinaryInfo(type, options_.sources,
                                 YtDlpBuildChoice{zipappPython_.has_value(), buildSwitches_.ytDlpOneDirOff()});
}

// ---- Queries of the yt-dlp update ----

QCoro::Task<bool> BinaryManager::ytDlpMissingOrBroken() {
  const QPointer<BinaryManager> self(this);
  const std::optional<QString> path = co_await getBinaryPath(BinaryType::ytDlp);
  if (!self || !path) co_return true;
  const YtDlpStartCheck check = co_await checkYtDlpStarts(*path, 30s);
  co_return check.error.has_value();
}

QCoro::Task<bool> BinaryManager::ytDlpLayoutOutdated() {
  const QPointer<BinaryManager> self(this);
  (void)co_await ensureInitialized();
  if (!self) co_return false;
  const std::optional<QString> path = cachedPath(BinaryType::ytDlp);
  if (!path || cachedLocation(BinaryType::ytDlp) != BinaryLocationKind::managed) co_return false;
  const BinaryInfoResolution resolution = resolveBinaryInfo(BinaryType::ytDlp);
  if (!resolution.info) co_return false;
  const bool wantsBundle = resolution.info->bundleExecutable.has_value();
  co_return wantsBundle != isBundleProgram(toolFolder_, BinaryType::ytDlp, *path);
}

QCoro::Task<bool> BinaryManager::hasManagedWindowsUpdate(bool urgent) {
  (void)urgent;
  co_return false;
}

ToolLocation BinaryManager::toolLocation(BinaryType type) const {
  const auto it = registrations_.find(type);
  if (it == registrations_.end()) return ToolLocation::missing;
  switch (it->second.location) {
    case BinaryLocationKind::bundled: return ToolLocation::bundled;
    case BinaryLocationKind::system: return ToolLocation::system;
    case BinaryLocationKind::managed:
    case BinaryLocationKind::legacyBundled: break;
  }
  if (!toolFolder_.isEmpty() && it->second.path.startsWith(toolFolder_ + u'/')) return ToolLocation::managed;
  return ToolLocation::legacy;
}

}  // namespace app::core
