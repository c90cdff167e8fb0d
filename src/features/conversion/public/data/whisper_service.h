#pragma once

// Speech to SubRip on this machine: ffmpeg turns a file's sound into 16 kHz mono WAV, the
// "whisper-cli" engine turns that into an SRT with a ggml speech model chosen by quality.
//
// Nothing runs unchecked: the engine is either a release build that a pinned SHA-256 and an ELF
// x86-64 header vouch for, placed atomically in the service's folder, or a "whisper-cli" of the
// system's (used as it is, never written to); each model is checked against its pinned SHA-256
// after download and before use. One transcription at a time; "Cancelled" only after `cancel`.

#include "core/files/file_status_stamp.h"
#include "core/tools/binary_downloader.h"
#include "core/tools/binary_sources.h"
#include "core/tools/system_tools.h"
#include "core/utils/task_forward.h"

#include <QtCore/QHash>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::conversion {

enum class WhisperQuality { fast, balanced, best };

// "WhisperQuality.fast", "WhisperQuality.balanced", "WhisperQuality.best".
QString whisperQualityText(WhisperQuality quality);
// "base-q5_1", "small-q5_1", "medium-q5_0".
QString whisperModelName(WhisperQuality quality);

// One event of a transcription.
struct WhisperProgress {
  double progress = 0.0;  // 0..1
  QString status;         // "Preparing audio", "Listening", "Done", or "" on failure
  std::optional<QString> srtPath;  // the success event's result file
  std::optional<QString> error;    // a failure event's text

  static WhisperProgress failure(QString text) { return {0.0, QString(), std::nullopt, std::move(text)}; }
  bool operator==(const WhisperProgress&) const = default;
};

using WhisperProgressSink = std::function<void(const WhisperProgress&)>;

struct WhisperSettings {
  // The service's folder; empty: "whisper" in the application-support folder.
  QString root;
  // Models come from here: host + repository path + "/ggml-<name>.bin".
  QString modelHost = QStringLiteral("https://huggingface.co");
  QString modelRepositoryPath = QStringLiteral("/ggerganov/whisper.cpp/resolve/main");
  // The pinned SHA-256 of each model (64 hex digits). A model without one is never downloaded or
  // used: an unchecked model file would go straight to the engine's native parser.
  QHash<WhisperQuality, QString> modelSha256;
  // A Linux x86-64 build of the engine (a single program, or an archive holding "whisper-cli");
  // none: only a system copy serves.
  std::optional<core::PinnedToolRelease> engine;
  // Where a system copy is looked for.
  core::SystemToolSearch systemSearch;
  // Release hosts, mirrors, time limits of the downloads.
  core::BinaryDownloader::Options download;
  // The host executable that contains the engine; empty: the default launcher.
  QString launcherPath;
  std::chrono::milliseconds audioExtractionLimit{std::chrono::minutes(30)};
  // A transcript larger than this is refused rather than read.
  qint64 maxTranscriptBytes = 64LL * 1024 * 1024;
  // 0: the machine's processor count.
  int processorCount = 0;
};

struct WhisperRequest {
  QString ffmpegPath;
  QString language = QStringLiteral("auto");  // two-letter engine code or "auto"
  QString inputPath;
  WhisperQuality quality = WhisperQuality::balanced;
  bool translate = false;
};

class WhisperService final {
 public:
  explicit WhisperService(WhisperSettings settings = {});
  ~WhisperService();
  WhisperService(const WhisperService&) = delete;
  WhisperService& operator=(const WhisperService&) = delete;

  // Runs one transcription; `sink` gets its events, the last one a success or a failure. A call
  // while another runs gets one failure event and changes nothing.
  QCoro::Task<void> transcribe(WhisperRequest request, WhisperProgressSink sink);
  // Stops the running transcription, if any: its engine (or ffmpeg) is stopped and its last
  // event is "Cancelled".
  void cancel();
  bool isRunning() const;

  // The model is present and sound, or was downloaded and checked; `onProgress` gets 0..1.
  QCoro::Task<bool> ensureModel(WhisperQuality quality, std::function<void(double)> onProgress = {});
  QCoro::Task<bool> hasModel(WhisperQuality quality);
  // A sound engine of the service's own, or one of the system's.
  QCoro::Task<bool> hasEngine();
  // hasEngine(), after installing the configured release when there is no engine yet.
  QCoro::Task<bool> ensureEngine();
  QString modelPath(WhisperQuality quality) const;
  // The engine a transcription would run: the service's own, else the system's; none without one.
  std::optional<QString> enginePath() const;
  // "-t": half the processors, 2..8.
  int threads() const;
  // The service's own engine file ("bin/whisper-cli").
  QString managedEnginePath() const;
  QString lastResultPath() const;

  // The engine arguments of one run (the Part's order).
  QStringList engineArguments(const QString& model, const QString& audio, const QString& outputBase,
                              const QString& language, bool translate) const;
  // The progress a standard-error line reports, or none.
  static std::optional<double> progressOfLine(const QString& line);

 private:
  struct Running;

  QString root() const;
  QString modelUrl(WhisperQuality quality) const;
  QCoro::Task<bool> download(core::BinaryInfo info, QString folder, core::BinaryDownloader::Validator validator,
                             std::function<void(double)> onProgress);
  QCoro::Task<bool> modelIsSound(WhisperQuality quality);

  WhisperSettings settings_;
  std::shared_ptr<Running> running_;
  // Models whose digest was checked, by path, with their file's stamp then.
  QHash<QString, core::FileStatusStamp> verifiedModels_;
  // Expires with the service: a run or a digest check that resumes after the service went
  // touches nothing of it.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace app::conversion
