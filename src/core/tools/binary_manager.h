#pragma once

// The registry of the external tools: finds and checks every tool once at start-up, answers for
// every caller where a tool is and whether it is still usable, remembers versions and what the
// installed yt-dlp supports, and carries the remote switches that choose the yt-dlp build.
//
// Two kinds of tool live side by side: copies the application installs into its own tool folder
// (mediaToolsBinDir) from their release sources, and the system's packages (SystemToolSearch). A
// sound copy in the tool folder wins; the system's program is the fallback (offline first run,
// failed install) and is never replaced or written to.
//
// Everything runs on the main event loop. The registry must outlive the calls made to it (the
// dependency container owns the one instance for the application's life).
//
//   BinaryManager tools({.preferences = store});
//   co_await tools.initialize();
//   std::optional<QString> ffmpeg = co_await tools.getBinaryPath(BinaryType::ffmpeg);

#include "core/errors/result.h"
#include "core/process/cancellation_signal.h"
#include "core/tools/binary_download_progress.h"
#include "core/tools/binary_downloader.h"
#include "core/tools/binary_mutation_gate.h"
#include "core/tools/binary_sources.h"
#include "core/tools/binary_type.h"
#include "core/tools/optional_skip_marks.h"
#include "core/tools/python_runtime.h"
#include "core/tools/system_tools.h"
#include "core/tools/tool_async.h"
#include "core/tools/tool_process.h"
#include "core/tools/tool_validation.h"
#include "core/tools/tool_versions.h"
#include "core/tools/ytdlp_build_switches.h"
#include "core/tools/ytdlp_capabilities.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace app::preferences {
class PreferenceStore;
}

namespace app::core {

class BinaryManager;
class ToolInstaller;

// The Python interpreters the start-up search found, and the certificate bundle prepared for them.
struct PythonFindings {
  // Python 3.11 or newer, which runs the single-file yt-dlp.
  std::optional<QString> zipapp;
  // The interpreter gallery-dl runs with (the zipapp one when there is one).
  std::optional<QString> galleryDl;
  std::optional<QString> caBundle;
};

// The versions and yt-dlp capabilities the registry has read, each kept for the program as it was
// when read (path, size and modification time) so that a replaced program is read afresh. Part of
// the registry: every lookup checks that the registry still exists after each wait.
class ToolVersionMemory final {
 public:
  explicit ToolVersionMemory(BinaryManager& owner) : owner_(owner) {}
  Q_DISABLE_COPY_MOVE(ToolVersionMemory)

  // The registered tool's version (see BinaryManager::getVersion); the registry is initialised.
  QCoro::Task<std::optional<QString>> version(BinaryType type);
  // What the registered yt-dlp at `path` supports (see BinaryManager::ytDlpCapabilities).
  QCoro::Task<YtDlpCapabilities> capabilities(QString path);
  // Keeps `version` for the program at `path` while it is the registered one.
  void remember(BinaryType type, const QString& path, const std::optional<QString>& version);
  // Drops what is kept for the tool, or only what is kept for another program than `path`.
  void forget(BinaryType type);
  void forgetUnless(BinaryType type, const QString& path);

 private:
  struct RememberedVersion {
    QString path;
    FileStamp stamp;
    QString version;
  };
  struct RememberedCapabilities {
    QString path;
    FileStamp stamp;
    YtDlpCapabilities capabilities;
  };

  QCoro::Task<std::optional<QString>> lookUpVersion(BinaryType type, QString path);
  QCoro::Task<YtDlpCapabilities> lookUpCapabilities(QString path);

  BinaryManager& owner_;
  std::map<BinaryType, RememberedVersion> versions_;
  std::map<BinaryType, std::shared_ptr<tools_detail::SharedOutcome<std::optional<QString>>>> versionLookups_;
  std::optional<RememberedCapabilities> capabilities_;
  std::shared_ptr<tools_detail::SharedOutcome<YtDlpCapabilities>> capabilitiesLookup_;
};

// The registry's start-up search: makes the tool folder, finds Python and every required tool, the
// application's own copy first and the system's package as the fallback. Part of the registry.
class ToolStartupSearch final {
 public:
  explicit ToolStartupSearch(BinaryManager& owner) : owner_(owner) {}
  Q_DISABLE_COPY_MOVE(ToolStartupSearch)

  // Runs the search once; concurrent and later callers share its result. A failure is not kept.
  QCoro::Task<Result<void>> ensureDone();
  bool done() const { return done_; }
  // Registers the first sound system program of the tool; false when there is none.
  QCoro::Task<bool> resolveSystemTool(BinaryType type, bool logMissing = true);

 private:
  QCoro::Task<Result<void>> run();
  QCoro::Task<void> detectPython();
  QCoro::Task<void> resolve(BinaryType type);
  QCoro::Task<void> resolveManagedTool(BinaryType type);

  BinaryManager& owner_;
  bool done_ = false;
  std::shared_ptr<tools_detail::SharedOutcome<Result<void>>> running_;
  // System programs that failed their check, with the file stamp they had then.
  std::map<QString, FileStamp> refusedSystemCandidates_;
};

class BinaryManager final : public QObject {
  Q_OBJECT

 public:
  // Receives each usage event with its text properties.
  using TelemetrySink = std::function<void(const QString& event, const QMap<QString, QString>& properties)>;

  struct Options {
    // The application data folder; the tool folder is derived from it. Empty: the brand's
    // application support folder.
    QString dataFolder;
    SystemToolSearch systemTools;
    // Switches, cached Python and skip marks; without it they read as absent and are not kept.
    std::shared_ptr<preferences::PreferenceStore> preferences;
    ToolRunner runner = runToolProgram;
    QStringList pythonCandidates = defaultPythonCandidates();
    QString systemRootCertificates = QString::fromLatin1(kSystemRootCertificates);
    // ffmpeg's answer in the tool folder's execution check.
    std::chrono::milliseconds executionCheckLimit{5000};
    // A version, help or system verification run.
    std::chrono::milliseconds versionLimit{30000};
    // Release hosts and sources of the tool installs.
    ToolSourceSettings sources;
    // HTTP client of tool downloads; none: the process-wide tool client.
    std::shared_ptr<ToolHttpClient> httpClient;
    // Waits between the attempts of a single-source download, and the longest body silence.
    QList<std::chrono::milliseconds> downloadRetryDelays{std::chrono::milliseconds(2000), std::chrono::milliseconds(5000)};
    std::chrono::milliseconds downloadStallTimeout{45000};
    // How long an install waits for the proxy settings before going on without them.
    std::chrono::milliseconds proxyWait{8000};
    // Local time, for repair cool-downs and skip marks.
    std::function<QDateTime()> clock;
  };

  explicit BinaryManager(Options options, QObject* parent = nullptr);
  ~BinaryManager() override;
  Q_DISABLE_COPY_MOVE(BinaryManager)

  // Runs the start-up search once; concurrent and later callers share its result. A failure
  // (the tool folder cannot be made) is not kept: the next call starts again.
  QCoro::Task<Result<void>> initialize();
  bool isInitialized() const { return search_.done(); }

  // After initialisation: the tool's path while it is still present and sound on disk; otherwise
  // nothing, and the registration is dropped ("binary_missing_detected" is sent once).
  QCoro::Task<std::optional<QString>> getBinaryPath(BinaryType type);
  QCoro::Task<bool> isAvailable(BinaryType type);
  // Whether the tool is supplied from outside the tool folder and still sound.
  QCoro::Task<bool> isBundled(BinaryType type);
  // The required tools that are missing and not skipped by the user within the last 7 days.
  QCoro::Task<QList<BinaryType>> getMissingBinaries();
  QCoro::Task<bool> allBinariesAvailable();

  // All four: gallery-dl is packaged for every processor this system runs on.
  QList<BinaryType> requiredBinaries() const;
  // Free-space hook before tool downloads: never a shortfall.
  QCoro::Task<std::optional<QString>> toolSpaceShortfall() const;

  // The tool's version, read from the program (or, in the tool folder, from its version note) and
  // remembered until the program's size or modification time changes. One lookup per tool runs
  // at a time; nothing when there is no tool or it does not answer.
  QCoro::Task<std::optional<QString>> getVersion(BinaryType type);
  // What the registered yt-dlp supports; remembered like the version. Empty when there is no
  // yt-dlp or it could not be asked.
  QCoro::Task<YtDlpCapabilities> ytDlpCapabilities();
  // Reads the same in the background, from the next turn of the event loop on, so that the first
  // download finds it known instead of asking the program itself (one "--help" run of a Python
  // yt-dlp is a quarter of a second). Called once the tools are verified at start-up and after
  // yt-dlp was installed or replaced; a download that asks meanwhile joins that read.
  void readYtDlpCapabilitiesAhead();
  // The yt-dlp start check with this registry's runner.
  QCoro::Task<YtDlpStartCheck> checkYtDlpStarts(QString path, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // The remote switches that choose the yt-dlp build.
  YtDlpBuildSwitches& buildSwitches() { return buildSwitches_; }
  const YtDlpBuildSwitches& buildSwitches() const { return buildSwitches_; }

  // Known after initialisation.
  QString toolFolder() const { return toolFolder_; }
  const PythonFindings& python() const { return python_; }

  // The registration as it stands, without any check.
  std::optional<QString> cachedPath(BinaryType type) const;
  std::optional<BinaryLocationKind> cachedLocation(BinaryType type) const;

  // Lists a program that installation, repair or update has put in place. A known version is
  // remembered for the program as it is now.
  void registerBinary(BinaryType type, const QString& path, BinaryLocationKind location,
                      std::optional<QString> version = std::nullopt);
  // The health check: true while the registered program is present and sound; otherwise the
  // registration and version are dropped, "binary_missing_detected" is sent, and false.
  bool verifyCachedOnDisk(BinaryType type);

  void setTelemetrySink(TelemetrySink sink) { telemetrySink_ = std::move(sink); }

 Q_SIGNALS:
  // Installs and repairs changed which tools are usable; screens that show tools read them again.
  void availabilityChanged();

 public:
  // ---- Installation ----

  // The release download of `type` for this system, or why there is none.
  BinaryInfoResolution resolveBinaryInfo(BinaryType type) const;
  // Installs, repairs and safely replaces the tools (see ToolInstaller).
  ToolInstaller& installer() { return *installer_; }
  // The week-long skips of optional tools whose install failed.
  OptionalSkipMarks& optionalSkipMarks() { return skipMarks_; }

 private:
  // The installer registers what it installs and reads the registry's state as it goes; the
  // search and the version memory are the registry's own parts.
  friend class ToolInstaller;
  friend class ToolStartupSearch;
  friend class ToolVersionMemory;
  friend QCoro::Task<bool> ytDlpLayoutOutdated(BinaryManager& manager);

  struct Registration {
    QString path;
    BinaryLocationKind location = BinaryLocationKind::managed;
  };

  QCoro::Task<Result<void>> ensureInitialized() { return search_.ensureDone(); }
  void emitTelemetry(const QString& event, const QMap<QString, QString>& properties) const;
  QDateTime now() const;

  Options options_;
  YtDlpBuildSwitches buildSwitches_;
  OptionalSkipMarks skipMarks_;
  QString toolFolder_;
  PythonFindings python_;
  std::map<BinaryType, Registration> registrations_;
  ToolVersionMemory versions_{*this};
  ToolStartupSearch search_{*this};
  TelemetrySink telemetrySink_;
  std::unique_ptr<ToolInstaller> installer_;
};

// "arm64" on 64-bit ARM, "amd64" for anything else (the processor family of macOS tool builds).
QString macOSArch();

// ---- Queries of the yt-dlp update ----

// No usable yt-dlp, or its start check reports an error (a check that only timed out is fine).
QCoro::Task<bool> ytDlpMissingOrBroken(BinaryManager& manager);
// The installed tool-folder yt-dlp is of another build kind (single file or one folder) than the
// current release description.
QCoro::Task<bool> ytDlpLayoutOutdated(BinaryManager& manager);
// Where the tool is registered now, as the update watch reports it.
ToolLocation toolLocation(const BinaryManager& manager, BinaryType type);

// Tells every reader of the tools to read them again (after installs and repairs).
void refreshBinaryAvailability(BinaryManager& manager);

// The yt-dlp path for services that must not start without it: the registered path at once when
// there is one; otherwise asked again every `interval` until one turns up, `limit` has passed,
// `disposed` answers true or the manager is gone (then nothing).
QCoro::Task<std::optional<QString>> awaitBinaryPath(QPointer<BinaryManager> manager,
                                                    std::function<bool()> disposed = {},
                                                    std::chrono::milliseconds interval = std::chrono::seconds(2),
                                                    std::chrono::milliseconds limit = std::chrono::seconds(600));

// The installed yt-dlp version for error reports: nothing when it cannot be read within `limit`.
QCoro::Task<std::optional<QString>> installedYtdlpVersion(BinaryManager& manager,
                                                          std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace app::core
