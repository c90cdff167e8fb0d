#pragma once

// The one object of the conversion engine that starts, watches and stops ffmpeg and ffprobe. Every
// tool runs as a plain child (no shell, its own process group, dying with the app) holding an output
// permit of the admission gate from its start until its exit; each job keeps a log of its last 600
// lines. The streams are single-subscription: destroying one abandons its operation, which stops
// its tool and cleans up by itself.

#include "core/errors/result.h"
#include "core/process/cancellation_signal.h"
#include "core/utils/task_forward.h"
#include "features/conversion/public/domain/conversion_config.h"
#include "features/conversion/domain/conversion_progress.h"
#include "features/conversion/public/domain/ffmpeg_command_builder.h"
#include "features/conversion/public/domain/media_info.h"
#include "features/conversion/domain/trim_source_facts.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace QCoro {
template <typename T>
class AsyncGenerator;
}  // namespace QCoro

namespace app::core {
class BinaryManager;
class ContainedProcessEventStream;
class ProcessWorkAdmissionGate;
}  // namespace app::core

namespace app::conversion {

class ConversionProcess;
class HwEncoderProbe;
struct ConversionStream;

// Where ffmpeg is now; nothing when it is not installed.
using FfmpegLocator = std::function<QCoro::Task<std::optional<QString>>()>;

struct TextProcessResult {
  int exitCode = 0;
  QString standardOutput;
  QString standardError;
};

struct ConversionDatasourceTiming {
  std::chrono::milliseconds termWait{2000};
  std::chrono::milliseconds killWait{1000};
  std::chrono::milliseconds probeLimit{20000};
  std::chrono::milliseconds extractionLimit{30000};
  std::chrono::milliseconds thumbnailLimit{15000};
};

struct ConversionDatasourceOptions {
  ConversionDatasourceTiming timing;
  // The input-thumbnail cache; empty: "ostrevane_thumbs" in the app's owner-only cache folder.
  QString thumbnailCacheFolder;
  // Whether a hardware encoder's device file exists; empty: the file system's answer.
  std::function<bool(const QString& path)> deviceExists;
  // Vouches for the noise-removal engine a job names (its digest, kept or taken again); empty:
  // no engine is run.
  std::function<QCoro::Task<bool>(QString enginePath)> engineCheck;
  // The host executable that contains the engine; empty: the default launcher.
  QString launcherPath;
};

class ConversionDatasource final : public std::enable_shared_from_this<ConversionDatasource> {
 public:
  static constexpr int kJobLogLines = 600;

  using Options = ConversionDatasourceOptions;
  using ProgressMap = std::function<ConversionProgress(ConversionProgress)>;

  // The gate may be absent: then tools start without a permit.
  static std::shared_ptr<ConversionDatasource> create(FfmpegLocator ffmpeg, QPointer<core::ProcessWorkAdmissionGate> gate,
                                                      Options options = {});
  static FfmpegLocator locatorOf(core::BinaryManager& tools);
  ~ConversionDatasource();
  Q_DISABLE_COPY_MOVE(ConversionDatasource)

  // ---- streams
  QCoro::AsyncGenerator<ConversionProgress> convert(ConversionConfig config, std::optional<std::chrono::milliseconds> duration,
                                                    QString inputPath, QString jobId, QString outputPath);
  QCoro::AsyncGenerator<ConversionProgress> stabilize(ConversionConfig config, std::optional<std::chrono::milliseconds> duration,
                                                      QString inputPath, QString jobId, QString outputPath);
  QCoro::AsyncGenerator<ConversionProgress> concat(ConversionConfig config, QStringList files, QString jobId,
                                                   QString outputPath, std::optional<std::chrono::milliseconds> duration);
  QCoro::AsyncGenerator<ConversionProgress> concatWithTransitions(ConversionConfig config, QStringList files, QString jobId,
                                                                  QString outputPath, double transitionSeconds);
  QCoro::AsyncGenerator<ConversionProgress> splitVideo(std::optional<std::chrono::milliseconds> duration, QString inputPath,
                                                       qint64 segmentSeconds, QString jobId, QString outputDir,
                                                       bool asFrames = false, std::optional<QString> imageExt = std::nullopt);
  QCoro::AsyncGenerator<ConversionProgress> muxSubtitleTracks(ConversionConfig config,
                                                              std::optional<std::chrono::milliseconds> duration,
                                                              QString inputPath, QString jobId, QString outputPath);
  // The audio through the neural engine: a 48 kHz WAV out, the engine contained, the cleaned
  // sound mixed with the original (or alone) back into the output.
  QCoro::AsyncGenerator<ConversionProgress> denoiseWithDeepFilter(ConversionConfig config,
                                                                  std::optional<std::chrono::milliseconds> duration,
                                                                  QString inputPath, QString jobId, QString outputPath);

  // ---- single results
  QCoro::Task<core::Result<std::optional<QString>>> extractSubtitles(QString inputPath, QString jobId, QString outputPath,
                                                                     qint64 trackIndex);
  QCoro::Task<core::Result<std::optional<QString>>> extractThumbnail(QString inputPath, QString jobId, QString outputPath,
                                                                     double timestampSeconds);
  // A small cached preview of an input; nothing on any failure.
  QCoro::Task<std::optional<QString>> getOrExtractInputThumbnail(QString inputPath);
  QCoro::Task<core::Result<MediaInfo>> probeMediaInfo(QString path);

  // ---- jobs
  void cancelConversion(const QString& jobId);
  void appendJobLog(const QString& jobId, const QString& line);
  // Nothing for a job without lines.
  std::optional<QString> getJobLog(const QString& jobId) const;
  void clearJobLog(const QString& jobId);

  // ---- the process layer
  // Waits for an output permit (withdrawn when the job is cancelled meanwhile), then starts.
  QCoro::Task<core::Result<std::shared_ptr<ConversionProcess>>> startBudgetedProcess(QString executable, QStringList arguments,
                                                                                     std::optional<QString> jobId,
                                                                                     QString workingDirectory = {});
  // Runs to its exit within `timeout`, keeping both streams within ProcessHelper's capture budget.
  QCoro::Task<core::Result<TextProcessResult>> runTextProcess(QStringList arguments, QString executable, QString label,
                                                              std::chrono::milliseconds timeout,
                                                              std::optional<QString> jobId = std::nullopt);
  // SIGTERM, then SIGKILL after the term wait; true when the exit was seen.
  QCoro::Task<bool> terminateProcess(std::shared_ptr<ConversionProcess> process);
  // Returns once the process has certainly exited (waiting without limit after a forced kill).
  QCoro::Task<void> stopAndAwaitExit(std::shared_ptr<ConversionProcess> process, QString jobId);

  // ---- pieces, open for their tests
  // The list as the runner hands it over: without a terminal, with the machine-read progress
  // block on standard output, and with only local files readable by every input.
  static QStringList runnerArguments(const QStringList& arguments, bool withProgress = true);
  // A status line ("... time=00:00:04.00 ... speed=2.00x") or nothing.
  static std::optional<ConversionProgress> parseProgress(const QString& line, qint64 durationMs);
  // A finished "-progress" block (its keys and values) or nothing.
  static std::optional<ConversionProgress> parseProgressBlock(const QHash<QString, QString>& block, qint64 durationMs);
  // The length of an input as ffmpeg's header reports it ("  Duration: 00:01:00.04, start: ...");
  // nothing for "N/A", another line, or a length past a year.
  static std::optional<qint64> reportedDurationMs(const QString& line);
  QString explainFailure(const QString& jobId, int exitCode) const;
  static std::optional<QStringList> balancedDenoiseFallback(const QStringList& arguments);
  // The engine's output mixed back: "-map 1:a" alone from a share of 0.99 on. A mono original is
  // spread to both sides at its own level.
  static QStringList deepFilterMixArguments(const QString& inputPath, const QString& cleaned, std::optional<double> mix,
                                            bool keepVideo, bool monoInput, OutputFormat format, const QString& outputPath);
  static core::Result<MediaInfo> parseProbeResult(const nlohmann::json& json, const QString& path);
  static QString ffprobePathFor(const QString& ffmpegPath);
  static std::optional<QString> softwareEncoderIn(const QStringList& arguments);
  // A name for a muxer pattern: every "%" doubled, so only the pattern's own directive counts.
  static QString escapePatternBase(const QString& baseName);
  QString thumbnailCacheFolder() const;

 private:
  ConversionDatasource(FfmpegLocator ffmpeg, QPointer<core::ProcessWorkAdmissionGate> gate, Options options);

  using Driver = std::function<QCoro::Task<void>(std::shared_ptr<ConversionStream>)>;
  QCoro::AsyncGenerator<ConversionProgress> streamOf(Driver driver);

  // Runs one ffmpeg list; progress through `emit`; the failure event, if any, as the answer.
  QCoro::Task<core::Result<std::optional<ConversionProgress>>> runFfmpeg(std::shared_ptr<ConversionStream> stream,
                                                                         QStringList arguments, QString ffmpegPath,
                                                                         QString jobId, qint64 durationMs,
                                                                         QString workingDirectory = {},
                                                                         ProgressMap map = {});
  // `processKey` names the probe's process (and its log) when it is not the job's own.
  QCoro::Task<core::Result<TrimSourceFacts>> probeTrimSource(QString ffmpegPath, QString inputPath, QString jobId, TrimRange trim,
                                                             QString processKey = {});
  // A stream-copy trim run at once beside its keyframe probe. `argsFor` is the command the probe's
  // answer asks for; when it is not `copyArgs` the copy is stopped and discarded.
  struct EarlyCopy;
  using ArgsForFacts = std::function<core::Result<QStringList>(const TrimSourceFacts&)>;
  QCoro::Task<EarlyCopy> copyBesideTrimProbe(std::shared_ptr<ConversionStream> stream, QStringList copyArgs, ArgsForFacts argsFor,
                                             QString ffmpegPath, QString inputPath, QString jobId, QString outputPath,
                                             TrimRange trim, qint64 durationMs);
  // Stops the process (or the start still waiting for its permit) registered under `key`.
  void stopRegistered(const QString& key);
  static QString trimProbeKey(const QString& jobId);
  QCoro::Task<qint64> probedDurationMs(QString path, const char* failureLead);

  QCoro::Task<void> driveConvert(std::shared_ptr<ConversionStream> stream, ConversionConfig config,
                                 std::optional<std::chrono::milliseconds> duration, QString inputPath, QString jobId,
                                 QString outputPath);
  QCoro::Task<void> driveStabilize(std::shared_ptr<ConversionStream> stream, ConversionConfig config,
                                   std::optional<std::chrono::milliseconds> duration, QString inputPath, QString jobId,
                                   QString outputPath);
  QCoro::Task<void> driveConcat(std::shared_ptr<ConversionStream> stream, ConversionConfig config, QStringList files,
                                QString jobId, QString outputPath, std::optional<std::chrono::milliseconds> duration);
  QCoro::Task<void> driveTransitions(std::shared_ptr<ConversionStream> stream, ConversionConfig config, QStringList files,
                                     QString jobId, QString outputPath, double transitionSeconds);
  QCoro::Task<void> driveSplit(std::shared_ptr<ConversionStream> stream, std::optional<std::chrono::milliseconds> duration,
                               QString inputPath, qint64 segmentSeconds, QString jobId, QString outputDir, bool asFrames,
                               std::optional<QString> imageExt);
  QCoro::Task<void> driveMux(std::shared_ptr<ConversionStream> stream, ConversionConfig config,
                             std::optional<std::chrono::milliseconds> duration, QString inputPath, QString jobId,
                             QString outputPath);
  QCoro::Task<void> driveDeepFilter(std::shared_ptr<ConversionStream> stream, ConversionConfig config,
                                    std::optional<std::chrono::milliseconds> duration, QString inputPath, QString jobId,
                                    QString outputPath);
  // Runs the engine contained under an output permit; its exit code (-1 when it was stopped) and output.
  QCoro::Task<core::Result<TextProcessResult>> runEngine(std::shared_ptr<ConversionStream> stream, QString engine, QStringList arguments,
                                           QString jobId, qint64 estimateMs);
  QCoro::Task<core::Result<std::optional<QString>>> ownedExtraction(QString jobId, QString label, QString kind,
                                                                    QStringList arguments, QString outputPath,
                                                                    QString startLine);
  QCoro::Task<std::optional<QString>> extractAndCacheInputThumbnail(QString thumbnailPath, QString inputPath);

  void forgetProcess(const QString& jobId, const std::shared_ptr<ConversionProcess>& process);

  FfmpegLocator ffmpeg_;
  FFmpegCommandBuilder commandBuilder_;
  QPointer<core::ProcessWorkAdmissionGate> gate_;
  Options options_;
  QHash<QString, std::shared_ptr<core::CancellationSignal>> startSignals_;
  QHash<QString, bool> extractionCancelled_;
  // The jobs running a copy beside their keyframe probe; true once the job was cancelled.
  QHash<QString, bool> earlyCopyCancelled_;
  QHash<QString, std::shared_ptr<ConversionProcess>> activeProcesses_;
  // The last files probed, newest first, each with its file's stamp then: a job on a file the
  // studio just probed reads the answer again instead of starting ffprobe, while any write or
  // replacement probes anew.
  struct ProbedFile;
  std::vector<ProbedFile> probedFiles_;
  // The noise-removal engine each job runs, for cancelConversion.
  QHash<QString, std::weak_ptr<core::ContainedProcessEventStream>> engineRuns_;
  QHash<QString, std::deque<QString>> jobLogs_;
  struct ThumbnailExtraction;
  QHash<QString, std::shared_ptr<ThumbnailExtraction>> thumbnailExtractions_;
  // The tail of the serialised input-thumbnail extractions.
  std::shared_ptr<core::OneShot<core::Unit>> thumbnailChain_;
  // Renewed when the registry's ffmpeg changes: proofs belong to one program.
  std::shared_ptr<HwEncoderProbe> hwEncoderProbe_;
};

}  // namespace app::conversion
