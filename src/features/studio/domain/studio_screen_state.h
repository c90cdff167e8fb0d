#pragma once

// Everything the studio screen shows and edits, held for as long as the screen is shown: the
// selected file and its facts, the batch and merge lists, the mode, the selected tool and each
// tool's settings. The screen reads `state()` and redraws on `changed`; every change goes through
// one update. The intake (pickers, drops, the finished downloads) decides here, so that checks
// reach it without a window.

#include "core/errors/result.h"
#include "core/process/cancellation_signal.h"
#include "core/utils/task_forward.h"
#include "features/conversion/public/conversion_providers.h"
#include "features/conversion/public/domain/conversion_config.h"
#include "features/conversion/public/domain/media_info.h"
#include "features/conversion/public/domain/output_format.h"
#include "features/conversion/public/domain/studio_tools.h"
#include "features/downloads/records/download_entity.h"
#include "features/studio/domain/studio_home_files.h"
#include "features/studio/domain/studio_media_probe.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace app::studio {

class StudioProviders;

enum class StudioMode { process, library };
QString studioModeDebugText(StudioMode mode);  // "_StudioMode.process"

enum class CompressLevel { light, balanced, strong };
enum class CompressMode { quality, targetSize };
enum class Quality { high, balanced, small };
enum class NoiseMethod { balanced, voice, max };
enum class NoiseStrength { light, medium, strong };
enum class VolumeMode { normalize, adjust, mute };
enum class SilenceLevel { gentle, balanced, aggressive };
enum class SocialTarget { vertical, square, portrait, wide };
enum class ResizeFill { crop, blur, bars };
enum class LoopReverseMode { loop, reverse };
enum class OverlayMode { text, logo };
enum class AudioVidMode { cover, waveform };
enum class BlurType { blur, pixelate };
enum class TrimMode { keep, cut };
enum class WhisperQuality { fast, balanced, best };

// One timed caption of the overlay tool, one subtitle track and one keyframe of a tracked blur:
// their tools fill them in; the intake only empties the lists when another file loads.
struct Caption {
  QString text;
  qint64 startMs = 0;
  qint64 endMs = 0;
  // The text's centre in frame units, its size in output pixels, its look and whether the window
  // applies. The font key changes only the stage's preview: the burned text takes ffmpeg's default.
  double x = 0.5;
  double y = 0.85;
  int size = 40;
  QString colour = QStringLiteral("white");
  bool outline = true;
  bool bgBar = false;
  QString font = QStringLiteral("sans");
  bool timed = true;
  friend bool operator==(const Caption&, const Caption&) = default;
};
struct SubTrack {
  QString language;
  friend bool operator==(const SubTrack&, const SubTrack&) = default;
};
struct BlurKey {
  qint64 ms = 0;
  double x = 0.5;
  double y = 0.5;
  friend bool operator==(const BlurKey&, const BlurKey&) = default;
};

using MsRange = std::pair<qint64, qint64>;
using Duration = std::chrono::milliseconds;

// What loudnorm's measuring pass reads of one file, kept with the file's size and change time so
// that a job reuses it only while the file is the one measured.
struct LoudnessValues {
  double inputI = 0;
  double inputTp = 0;
  double inputLra = 0;
  double inputThresh = 0;
  double targetOffset = 0;
  QString path;
  qint64 bytes = 0;
  qint64 modifiedMs = 0;
  friend bool operator==(const LoudnessValues&, const LoudnessValues&) = default;
};

struct StudioState {
  // Frame and selection.
  StudioMode mode = StudioMode::process;
  QString toolId = QStringLiteral("compress");
  // Input file.
  std::optional<QString> filePath;
  qint64 fileBytes = 0;
  std::optional<conversion::MediaInfo> info;
  bool probing = false;
  int probeSeq = 0;
  bool dragOver = false;
  // Batch (compress and convert).
  bool batchMode = false;
  QStringList batchPaths;
  bool batchRunning = false;
  // Merge.
  QStringList mergePaths;
  bool mergeCrossfade = false;
  double mergeTransitionSec = 0.7;
  bool merging = false;
  // Compress.
  CompressLevel compressLevel = CompressLevel::balanced;
  conversion::ResolutionOption compressRes = conversion::ResolutionOption::original;
  bool compressH265 = false;
  CompressMode compressMode = CompressMode::quality;
  double targetMB = 20.0;
  // Convert and the range of an animated image.
  std::optional<conversion::OutputFormat> convertFormat;
  Quality convertQuality = Quality::balanced;
  int audioKbps = 192;
  qint64 gifStartMs = 0;
  qint64 gifDurationMs = 5000;
  int gifFps = 12;
  int gifWidth = 480;
  int gifSeekToken = 0;
  qint64 gifSeekMs = 0;
  // Denoise.
  NoiseMethod noiseMethod = NoiseMethod::balanced;
  NoiseStrength noiseStrength = NoiseStrength::medium;
  std::optional<QString> dfPath;
  bool dfDownloading = false;
  double dfProgress = 0.0;
  // Volume.
  VolumeMode volumeMode = VolumeMode::normalize;
  int normTarget = -16;
  double volumeDb = 6.0;
  std::optional<double> measuredLufs;
  std::optional<LoudnessValues> loudness;
  bool analyzingLoudness = false;
  // Remove silence.
  SilenceLevel silenceLevel = SilenceLevel::balanced;
  bool analyzingSilence = false;
  std::optional<QList<MsRange>> silences;
  // Remove vocals.
  bool keepBass = true;
  // Crop and rotate.
  int quarterTurns = 0;
  bool flipH = false;
  bool flipV = false;
  QRectF cropRect{0.0, 0.0, 1.0, 1.0};  // left, top, width, height as fractions
  // Resize for social formats.
  SocialTarget socialTarget = SocialTarget::vertical;
  ResizeFill resizeFill = ResizeFill::blur;
  // Add music.
  std::optional<QString> musicPath;
  double musicVolume = 0.3;
  bool musicReplace = false;
  double musicFadeSeconds = 1.5;
  bool musicFadeVideo = false;
  // Loop or reverse.
  LoopReverseMode loopMode = LoopReverseMode::loop;
  int loopCount = 2;
  // Overlay text or logo.
  OverlayMode overlayMode = OverlayMode::text;
  QList<Caption> captions;
  int selCaptionIndex = -1;
  QString captionText;  // the selected caption's editor text
  Duration captionPos{0};
  std::optional<QString> logoPath;
  double logoX = 0.92;
  double logoY = 0.9;
  double logoScale = 0.2;
  // Export frames.
  Duration framePos{0};
  bool framesEvery = false;
  int framesInterval = 2;
  QString framesExt = QStringLiteral("jpg");
  // Subtitles and transcription.
  QList<SubTrack> subTracks;
  bool subTracksLoaded = false;
  int openTrackIndex = -1;
  int selLineIndex = -1;
  QString lineText;  // the selected cue's editor text
  Duration subPos{0};
  bool loadingLines = false;
  int subSeekToken = 0;
  qint64 subSeekMs = 0;
  bool applyingSubs = false;
  WhisperQuality whisperQuality = WhisperQuality::balanced;
  bool translateToEnglish = false;
  bool transcribing = false;
  double transcribeProgress = 0.0;
  QString transcribeStage;
  // Audio to video.
  AudioVidMode audioVidMode = AudioVidMode::waveform;
  QString waveColor = QStringLiteral("cyan");
  std::optional<QString> coverPath;
  // Blur a region.
  BlurType blurType = BlurType::blur;
  int blurStrength = 12;
  QList<QRectF> blurRects{QRectF(0.3, 0.3, 0.4, 0.4)};
  int selBlurIndex = 0;
  bool blurTracking = false;
  QList<BlurKey> blurKeys;
  Duration blurPos{0};
  // Trim.
  TrimMode trimMode = TrimMode::keep;
  qint64 trimStartMs = 0;
  qint64 trimEndMs = 0;
  QList<MsRange> cuts;
  int trimSeekToken = 0;
  qint64 trimSeekMs = 0;
  // Speed.
  double speed = 1.5;

  // The selected tool's row (compress for a name no tool has) and whether it runs on a batch.
  const conversion::Tool& tool() const { return conversion::studioToolForName(toolId); }
  bool toolSupportsBatch() const { return conversion::studioToolSupportsBatch(toolId); }
};

// A PNG, JPEG or WebP image, judged by its content, of at most 8192 pixels on each side (read
// from its header, so a huge one is never decoded).
bool studioLogoUsable(const QString& path);

// The input's probed duration in whole milliseconds, 0 without one.
qint64 studioDurationMs(const StudioState& state);

enum class StudioNotice { info, warning, error };

struct StudioPickRequest {
  QString titleKey;
  // Lower-cased, without dots; empty with `images` for the platform's image types.
  QStringList extensions;
  bool multiple = false;
  bool images = false;
};

// What the intake asks of the desktop and of the rest of the application.
struct StudioIntakePorts {
  StudioProbe probe;
  // The chosen paths (empty when cancelled), or the failure of the picker.
  std::function<QCoro::Task<core::Result<QStringList>>(StudioPickRequest request)> pickFiles;
  // The downloads as the list holds them now; read once per pick.
  std::function<QList<downloads::DownloadEntity>()> downloads;
  // The pick-from-downloads dialog; none when dismissed.
  std::function<QCoro::Task<std::optional<QStringList>>(QList<HomeFile> files, bool multiple)> chooseFromDownloads;
  // A snack bar with a text key.
  std::function<void(StudioNotice kind, QString key)> notify;
  // The job library's selection, cleared when the process view comes back.
  std::function<void()> clearLibrarySelection;
  // ffmpeg for the sound tools' scans; none: not installed.
  std::function<QCoro::Task<std::optional<QString>>()> ffmpegPath;
};

class StudioScreenState final : public QObject {
  Q_OBJECT

 public:
  StudioScreenState(StudioProviders* providers, StudioIntakePorts ports, QObject* parent = nullptr);
  ~StudioScreenState() override;

  const StudioState& state() const { return state_; }
  // One state update: the change, then `changed`.
  void update(const std::function<void(StudioState&)>& change);
  // A change nothing on screen shows (a preview's position): no `changed`.
  void keep(const std::function<void(StudioState&)>& change) { change(state_); }

  // ---- lifecycle ----
  // Once after the first frame: the installed engine, then a request set before the studio showed.
  QCoro::Task<void> afterFirstFrame();

  // ---- mode and tool ----
  void setMode(StudioMode mode);
  void selectTool(conversion::StudioToolId tool);

  // ---- one file ----
  static bool isSupported(const QString& path);
  QCoro::Task<void> setFile(QString path);
  void clearFile();
  QCoro::Task<void> pickFile();
  QCoro::Task<void> pickFromHome();
  void setDragOver(bool over);
  // Opens the first supported path and ignores the rest.
  void dropOnZone(const QStringList& paths);

  // ---- batch ----
  void setBatchMode(bool on);
  QCoro::Task<void> batchAddFiles();
  QCoro::Task<void> batchAddFromHome();
  void batchAddPaths(const QStringList& paths);
  void batchRemove(int index);

  // ---- merge ----
  QCoro::Task<void> mergeAddFiles();
  QCoro::Task<void> mergeAddFromHome();
  void mergeAddPaths(const QStringList& paths);
  void mergeMoveUp(int index);
  void mergeMoveDown(int index);
  void mergeRemove(int index);
  void setMergeCrossfade(bool on);
  void setMergeTransitionSec(double seconds);

  // ---- the tool panels' pickers ----
  QCoro::Task<std::optional<QString>> pickImage(QString titleKey);
  QCoro::Task<void> pickCoverImage();
  // A logo ffmpeg can read and scale without trouble; any other is refused with a notice.
  QCoro::Task<void> pickLogo();
  QCoro::Task<void> pickMusic();

  // ---- noise-removal engine ----
  QCoro::Task<void> refreshDfPath();
  QCoro::Task<void> downloadDfEngine();

  // ---- the sound tools' scans ----
  // The loudness card's measurement and the silence bar's scan. Each stops when another input is
  // chosen or the studio closes; its result is kept only for the input it was made on.
  QCoro::Task<void> analyzeLoudness();
  QCoro::Task<void> analyzeSilencePreview();
  // Completes when the state goes: the process button's scans stop with it.
  core::CancellationSignal closing() const { return closing_; }

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<void> consumeExternalLaunch(conversion::StudioLaunchRequest request);
  void onLaunchRequestChanged();
  void syncBatchRep();
  QStringList supportedOf(const QStringList& paths) const;
  // Nothing offered: the snack bar with `emptyKey` and an empty list.
  QList<HomeFile> homeFilesOrNotice(const QString& emptyKey);
  void notify(StudioNotice kind, const QString& key);
  void stopInputScans();

  StudioProviders* providers_;
  StudioIntakePorts ports_;
  StudioState state_;
  core::CancellationSignal closing_;
  // Cancelled and replaced whenever another input is chosen.
  core::CancellationSignal inputScans_;
  std::optional<conversion::StudioLaunchRequest> lastRequest_;
  // A new representative is probed on the next turn, once the list it heads is drawn.
  bool repProbePending_ = false;
};

}  // namespace app::studio
