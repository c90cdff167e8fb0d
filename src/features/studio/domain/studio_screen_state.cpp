/*
 * Turns picks, drops and outside launch requests into edits of one StudioState, and signals them
 * through update. A single input goes through setFile, which stores the path at once, awaits the
 * probe and then resets what belonged to the previous file. Coroutines that touch the object after
 * a wait hold a QPointer to it and stop when it is gone. After the wait they also check whether
 * the answer still applies, by probeSeq, by the file path or by a running flag.
 */
#include "features/studio/domain/studio_screen_state.h"

#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/studio/domain/studio_audio_analysis.h"
#include "features/studio/domain/studio_audio_recipes.h"
#include "features/studio/domain/studio_providers.h"

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QImageReader>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <utility>

namespace app::studio {

namespace {

// Only the file name is searched, so dots in folder names do not count. "/a.b/Clip.MP4" gives
// "mp4", "x.tar.gz" gives "gz", and a name without a dot gives an empty string.
QString stateExtensionOf(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

QStringList musicExtensions() {
  return {QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("aac"), QStringLiteral("wav"),
          QStringLiteral("flac"), QStringLiteral("ogg"), QStringLiteral("opus"), QStringLiteral("wma")};
}

// True when the requested tool is among those offered for the request's path.
bool fits(const conversion::StudioLaunchRequest& request) {
  const QList<conversion::StudioToolOption> tools = conversion::compatibleStudioToolsForPath(request.path);
  return std::any_of(tools.begin(), tools.end(),
                     [&request](const conversion::StudioToolOption& option) { return option.id == request.tool; });
}

}  // namespace

bool studioLogoUsable(const QString& path) {
  QImageReader reader(path);
  // Without this the file's suffix takes part in choosing the decoder. With it a PNG named
  // logo.jpg is still recognised as png.
  reader.setDecideFormatFromContent(true);
  const QByteArray format = reader.format();
  // A file that cannot be opened or recognised has an empty format, so it is refused here too.
  if (format != "png" && format != "jpeg" && format != "webp") return false;
  const QSize size = reader.size();
  // Both limits are inclusive: 8192 by 8192 passes, 8193 by 10 does not. A header that yields no
  // size gives an invalid QSize and is refused.
  return size.isValid() && size.width() >= 1 && size.height() >= 1 && size.width() <= 8192 && size.height() <= 8192;
}

// A missing info, a missing duration and a negative duration all come out as 0, so callers have
// one value to handle for "unknown".
qint64 studioDurationMs(const StudioState& state) {
  if (!state.info || !state.info->duration) return 0;
  return std::max<qint64>(0, state.info->duration->count());
}

QString studioModeDebugText(StudioMode mode) {
  return mode == StudioMode::process ? QStringLiteral("_StudioMode.process") : QStringLiteral("_StudioMode.library");
}

StudioScreenState::StudioScreenState(StudioProviders* providers, StudioIntakePorts ports, QObject* parent)
    : QObject(parent), providers_(providers), ports_(std::move(ports)) {
  if (providers_) {
    conversion::StudioLaunchRequestNotifier* launch = &providers_->studioLaunchRequestProvider();
    // Only remembered here, not acted on. A request already waiting at construction is taken up by
    // afterFirstFrame, and onLaunchRequestChanged compares later ones with this value.
    lastRequest_ = launch->value();
    connect(launch, &conversion::StudioLaunchRequestNotifier::changed, this,
            &StudioScreenState::onLaunchRequestChanged);
  }
}

// A scan under way is a coroutine that can outlast this object. It holds its own copy of the
// signal, and cancelling is what tells it to stop.
StudioScreenState::~StudioScreenState() {
  closing_.cancel();
  inputScans_.cancel();
}

// The change is finished before the signal goes out, so slots read the new state. The signal goes
// out even when the change altered nothing, which is why setMode, selectTool and setDragOver
// compare first.
void StudioScreenState::update(const std::function<void(StudioState&)>& change) {
  change(state_);
  Q_EMIT changed();
}

void StudioScreenState::notify(StudioNotice kind, const QString& key) {
  if (ports_.notify) ports_.notify(kind, key);
}

// ---- lifecycle ----

QCoro::Task<void> StudioScreenState::afterFirstFrame() {
  const QPointer<StudioScreenState> self(this);
  co_await refreshDfPath();
  if (!self || !self->providers_) co_return;
  // Read after the wait, not before it: a request may have arrived, or been consumed by
  // onLaunchRequestChanged, while the engine was looked up.
  const std::optional<conversion::StudioLaunchRequest> pending = self->providers_->studioLaunchRequestProvider().value();
  if (pending) co_await self->consumeExternalLaunch(*pending);
}

void StudioScreenState::onLaunchRequestChanged() {
  const std::optional<conversion::StudioLaunchRequest> now = providers_->studioLaunchRequestProvider().value();
  // Stored before either return below, so a cleared request is remembered as none. A, none, A
  // therefore starts A twice, while A followed directly by an equal A starts it once.
  const std::optional<conversion::StudioLaunchRequest> before = std::exchange(lastRequest_, now);
  if (!now) return;
  if (before && before->path == now->path && before->tool == now->tool) return;
  core::runDetached(consumeExternalLaunch(*now), QStringLiteral("[Studio]"));
}

QCoro::Task<void> StudioScreenState::consumeExternalLaunch(conversion::StudioLaunchRequest request) {
  // Taken exactly once, whatever happens to it below.
  if (providers_) providers_->studioLaunchRequestProvider().set(std::nullopt);
  // A file that went away meanwhile, or that is no file, is dropped like a tool that does not fit.
  if (!fits(request) || !isStudioInputFile(request.path)) co_return;
  // Merge has its own list: the requested file replaces that whole list, and the single input
  // stays as it was. For other tools the file becomes the single input through setFile.
  const bool merge = request.tool == conversion::StudioToolId::merge;
  update([&](StudioState& state) {
    state.mode = StudioMode::process;
    state.toolId = conversion::studioToolName(request.tool);
    if (merge) state.mergePaths = QStringList{request.path};
  });
  if (!merge) co_await setFile(request.path);
}

// ---- mode and tool ----

void StudioScreenState::setMode(StudioMode mode) {
  if (mode == state_.mode) return;
  update([mode](StudioState& state) { state.mode = mode; });
  // Reached only on a real switch, because an equal mode has returned above. Choosing a tool while
  // the process view is already shown leaves the library selection alone.
  if (mode == StudioMode::process && ports_.clearLibrarySelection) ports_.clearLibrarySelection();
}

// Can signal twice, once for the mode and once for the tool, so a slot may briefly see the new
// mode with the old tool.
void StudioScreenState::selectTool(conversion::StudioToolId tool) {
  setMode(StudioMode::process);
  const QString name = conversion::studioToolName(tool);
  if (name == state_.toolId) return;
  update([&name](StudioState& state) { state.toolId = name; });
}

// ---- one file ----

bool StudioScreenState::isSupported(const QString& path) {
  // Judges the name alone and never touches the disk. Callers add isStudioInputFile where the path
  // must be a real file.
  return conversion::studioMediaExtensions().contains(stateExtensionOf(path));
}

QStringList StudioScreenState::supportedOf(const QStringList& paths) const {
  QStringList kept;
  for (const QString& path : paths) {
    // A folder, FIFO or device named like a clip is no input: ffprobe would wait on a FIFO.
    if (isSupported(path) && isStudioInputFile(path)) kept.append(path);
  }
  return kept;
}

QCoro::Task<void> StudioScreenState::setFile(QString path) {
  if (!isSupported(path)) co_return;
  const QFileInfo file(path);
  // A file deleted since it was picked is still taken: its size reads 0 and the probe fails.
  if (file.exists() && !isStudioInputFile(path)) co_return;
  const qint64 size = file.exists() ? file.size() : 0;
  // Each load takes the next number before it waits. If one pick holds 4 and a second takes 5, the
  // first probe's answer finds 5 below and is dropped, whichever probe finishes first.
  const int seq = ++state_.probeSeq;
  stopInputScans();
  // The first of two updates: the new path and size show while the probe runs. The settings tied
  // to the file follow in the second, because trim and GIF ranges need the duration.
  update([&](StudioState& state) {
    state.filePath = path;
    state.fileBytes = size;
    state.info.reset();
    state.probing = true;
  });
  const QPointer<StudioScreenState> self(this);
  core::Result<conversion::MediaInfo> probed =
      ports_.probe ? co_await ports_.probe(path)
                   : core::Result<conversion::MediaInfo>::failure(core::PlainException(QStringLiteral("No prober")));
  // A superseded load leaves `probing` alone as well, since by now the flag belongs to the newer
  // load or to clearFile.
  if (!self || self->state_.probeSeq != seq) co_return;
  std::optional<conversion::MediaInfo> info;
  // A failed probe raises no notice here. The info stays empty, and the resets below run as for
  // any other file, with a duration of 0.
  if (probed.isSuccess()) info = probed.dataOrThrow();
  self->update([&info](StudioState& state) {
    state.info = info;
    state.probing = false;
    const qint64 d = info && info->duration ? info->duration->count() : 0;
    state.trimStartMs = 0;
    state.trimEndMs = d;
    state.gifStartMs = 0;
    // Clips of 1 to 4999 ms are taken whole and everything else gets 5000, including an unknown
    // duration. So 3200 gives 3200, 60000 gives 5000 and 0 gives 5000.
    state.gifDurationMs = d >= 1 && d <= 4999 ? d : 5000;
    state.captions.clear();
    state.selCaptionIndex = -1;
    state.captionText.clear();
    state.captionPos = Duration{0};
    state.blurKeys.clear();
    state.blurPos = Duration{0};
    state.measuredLufs.reset();
    state.loudness.reset();
    state.silences.reset();
    state.musicPath.reset();
    state.subTracks.clear();
    state.subTracksLoaded = false;
    state.openTrackIndex = -1;
    state.selLineIndex = -1;
    state.lineText.clear();
    state.subPos = Duration{0};
    state.cuts.clear();
    // An input known to have no video cannot keep mute and falls back to normalize. When the probe
    // failed nothing is known, and the mode stays.
    if (info && !info->videoPresent && state.volumeMode == VolumeMode::mute) state.volumeMode = VolumeMode::normalize;
  });
  if (self->providers_) self->providers_->studioOutputNameProvider().set(QString());
}

void StudioScreenState::clearFile() {
  // Makes a probe still under way drop its answer, which would otherwise fill in the info of a
  // file no longer selected.
  ++state_.probeSeq;
  stopInputScans();
  update([](StudioState& state) {
    state.filePath.reset();
    state.fileBytes = 0;
    state.info.reset();
    state.probing = false;
  });
}

QCoro::Task<void> StudioScreenState::pickFile() {
  if (!ports_.pickFiles) co_return;
  const QPointer<StudioScreenState> self(this);
  const core::Result<QStringList> picked = co_await ports_.pickFiles(
      {QStringLiteral("studio.picker.selectMedia"), conversion::studioMediaExtensions(), false, false});
  if (!self) co_return;
  if (picked.isFailure()) {
    self->notify(StudioNotice::error, QStringLiteral("studio.picker.filePickerFailed"));
    co_return;
  }
  // An empty list means the dialog was cancelled, which passes without a notice and keeps the
  // current input.
  if (!picked.dataOrThrow().isEmpty()) co_await self->setFile(picked.dataOrThrow().first());
}

// A missing downloads port counts as an empty list, so the notice appears in that case too.
// Callers only have to stop on an empty answer.
QList<HomeFile> StudioScreenState::homeFilesOrNotice(const QString& emptyKey) {
  const QList<HomeFile> files = homeFilesFrom(ports_.downloads ? ports_.downloads() : QList<downloads::DownloadEntity>{});
  if (files.isEmpty()) notify(StudioNotice::info, emptyKey);
  return files;
}

QCoro::Task<void> StudioScreenState::pickFromHome() {
  const QList<HomeFile> files = homeFilesOrNotice(QStringLiteral("studio.picker.noHomeMediaYet"));
  if (files.isEmpty() || !ports_.chooseFromDownloads) co_return;
  const QPointer<StudioScreenState> self(this);
  const std::optional<QStringList> chosen = co_await ports_.chooseFromDownloads(files, false);
  if (!self || !chosen || chosen->isEmpty()) co_return;
  co_await self->setFile(chosen->first());
}

void StudioScreenState::setDragOver(bool over) {
  if (over == state_.dragOver) return;
  update([over](StudioState& state) { state.dragOver = over; });
}

void StudioScreenState::dropOnZone(const QStringList& paths) {
  setDragOver(false);
  for (const QString& path : paths) {
    if (isSupported(path) && isStudioInputFile(path)) {
      // setFile takes its path by value, so the detached coroutine does not depend on the dropped
      // list, which may be gone before the probe ends.
      core::runDetached(setFile(path), QStringLiteral("[Studio]"));
      return;
    }
  }
}

// ---- batch ----

void StudioScreenState::setBatchMode(bool on) {
  update([on](StudioState& state) {
    state.batchMode = on;
    // Switching on adds the current file unless it is listed already. Switching off keeps the
    // list.
    if (on && state.filePath && !state.batchPaths.contains(*state.filePath)) state.batchPaths.append(*state.filePath);
  });
}

// Makes the head of the batch list the selected file, and is called after the list's edits. With
// a.mp4 and b.mp4 listed, removing a.mp4 selects b.mp4, and removing that one too clears the
// selection at once, without the timer.
void StudioScreenState::syncBatchRep() {
  const std::optional<QString> first =
      state_.batchPaths.isEmpty() ? std::nullopt : std::optional<QString>(state_.batchPaths.first());
  if (first == state_.filePath) return;
  if (!first) {
    clearFile();
    return;
  }
  // Many changes in one turn (a drop of hundreds of files) start one probe, of whichever file heads
  // the list when the turn ends.
  if (std::exchange(repProbePending_, true)) return;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the check, so that a later change can schedule another probe whichever way
    // the check goes.
    repProbePending_ = false;
    // The list is read afresh because it may have changed since the timer was set. If it is empty
    // now, or headed by the file already selected, there is nothing to probe.
    if (state_.batchPaths.isEmpty() || state_.batchPaths.first() == state_.filePath) return;
    core::runDetached(setFile(state_.batchPaths.first()), QStringLiteral("[Studio]"));
  });
}

QCoro::Task<void> StudioScreenState::batchAddFiles() {
  if (!ports_.pickFiles) co_return;
  const QPointer<StudioScreenState> self(this);
  const core::Result<QStringList> picked = co_await ports_.pickFiles(
      {QStringLiteral("studio.picker.addFiles"), conversion::studioMediaExtensions(), true, false});
  if (!self) co_return;
  if (picked.isFailure()) {
    self->notify(StudioNotice::error, QStringLiteral("studio.picker.filePickerFailed"));
    co_return;
  }
  const QStringList kept = self->supportedOf(picked.dataOrThrow());
  // A run may have started while the dialog was open, so the flag is tested after the wait. The
  // list must not change under a running batch.
  if (kept.isEmpty() || self->state_.batchRunning) co_return;
  self->update([&kept](StudioState& state) { state.batchPaths.append(kept); });
  self->syncBatchRep();
}

QCoro::Task<void> StudioScreenState::batchAddFromHome() {
  const QList<HomeFile> files = homeFilesOrNotice(QStringLiteral("studio.picker.noHomeMedia"));
  if (files.isEmpty() || !ports_.chooseFromDownloads) co_return;
  const QPointer<StudioScreenState> self(this);
  const std::optional<QStringList> chosen = co_await ports_.chooseFromDownloads(files, true);
  // Dismissing the dialog and confirming it with nothing chosen are treated alike.
  if (!self || !chosen || chosen->isEmpty() || self->state_.batchRunning) co_return;
  self->update([&chosen](StudioState& state) { state.batchPaths.append(*chosen); });
  self->syncBatchRep();
}

void StudioScreenState::batchAddPaths(const QStringList& paths) {
  if (state_.batchRunning) return;
  const QStringList kept = supportedOf(paths);
  if (kept.isEmpty()) return;
  update([&kept](StudioState& state) { state.batchPaths.append(kept); });
  syncBatchRep();
}

void StudioScreenState::batchRemove(int index) {
  if (state_.batchRunning || index < 0 || index >= state_.batchPaths.size()) return;
  update([index](StudioState& state) { state.batchPaths.removeAt(index); });
  syncBatchRep();
}

// ---- merge ----

QCoro::Task<void> StudioScreenState::mergeAddFiles() {
  if (state_.merging || !ports_.pickFiles) co_return;
  const QPointer<StudioScreenState> self(this);
  const core::Result<QStringList> picked = co_await ports_.pickFiles(
      {QStringLiteral("studio.picker.addMergeFiles"), conversion::studioMediaExtensions(), true, false});
  if (!self) co_return;
  if (picked.isFailure()) {
    self->notify(StudioNotice::error, QStringLiteral("studio.picker.filePickerFailed"));
    co_return;
  }
  const QStringList kept = self->supportedOf(picked.dataOrThrow());
  // The test on entry only covers a merge already running then; this one covers a merge begun
  // while the dialog was open.
  if (kept.isEmpty() || self->state_.merging) co_return;
  self->update([&kept](StudioState& state) { state.mergePaths.append(kept); });
}

QCoro::Task<void> StudioScreenState::mergeAddFromHome() {
  if (state_.merging) co_return;
  const QList<HomeFile> files = homeFilesOrNotice(QStringLiteral("studio.picker.noHomeMedia"));
  if (files.isEmpty() || !ports_.chooseFromDownloads) co_return;
  const QPointer<StudioScreenState> self(this);
  const std::optional<QStringList> chosen = co_await ports_.chooseFromDownloads(files, true);
  if (!self || !chosen || chosen->isEmpty() || self->state_.merging) co_return;
  self->update([&chosen](StudioState& state) { state.mergePaths.append(*chosen); });
}

void StudioScreenState::mergeAddPaths(const QStringList& paths) {
  if (state_.merging) return;
  const QStringList kept = supportedOf(paths);
  if (kept.isEmpty()) return;
  update([&kept](StudioState& state) { state.mergePaths.append(kept); });
}

void StudioScreenState::mergeMoveUp(int index) {
  // The first entry has nothing above it. With three files, indexes 1 and 2 move, while 0, 3 and
  // negative values do nothing.
  if (state_.merging || index <= 0 || index >= state_.mergePaths.size()) return;
  update([index](StudioState& state) { state.mergePaths.move(index, index - 1); });
}

void StudioScreenState::mergeMoveDown(int index) {
  // With three files the limit is 2, so 0 and 1 move and the last entry stays. The size is signed,
  // so an empty list gives a limit of -1 and every index is refused.
  if (state_.merging || index < 0 || index >= state_.mergePaths.size() - 1) return;
  update([index](StudioState& state) { state.mergePaths.move(index, index + 1); });
}

void StudioScreenState::mergeRemove(int index) {
  if (state_.merging || index < 0 || index >= state_.mergePaths.size()) return;
  update([index](StudioState& state) { state.mergePaths.removeAt(index); });
}

void StudioScreenState::setMergeCrossfade(bool on) {
  update([on](StudioState& state) { state.mergeCrossfade = on; });
}

void StudioScreenState::setMergeTransitionSec(double seconds) {
  update([seconds](StudioState& state) { state.mergeTransitionSec = seconds; });
}

// ---- the tool panels' pickers ----

QCoro::Task<std::optional<QString>> StudioScreenState::pickImage(QString titleKey) {
  if (!ports_.pickFiles) co_return std::nullopt;
  // Nothing after this wait touches the object; the callers that store the answer hold their own
  // QPointer. Failure and cancelling both come back as none, without a notice.
  const core::Result<QStringList> picked = co_await ports_.pickFiles({std::move(titleKey), {}, false, true});
  if (picked.isFailure() || picked.dataOrThrow().isEmpty()) co_return std::nullopt;
  co_return picked.dataOrThrow().first();
}

QCoro::Task<void> StudioScreenState::pickCoverImage() {
  const QPointer<StudioScreenState> self(this);
  const std::optional<QString> path = co_await pickImage(QStringLiteral("studio.picker.chooseCover"));
  if (!self || !path) co_return;
  self->update([&path](StudioState& state) { state.coverPath = path; });
}

QCoro::Task<void> StudioScreenState::pickLogo() {
  const QPointer<StudioScreenState> self(this);
  const std::optional<QString> path = co_await pickImage(QStringLiteral("studio.picker.chooseLogo"));
  if (!self || !path) co_return;
  // A refused image leaves the earlier logo in place.
  if (!studioLogoUsable(*path)) {
    self->notify(StudioNotice::warning, QStringLiteral("studio.error.logoUnreadable"));
    co_return;
  }
  self->update([&path](StudioState& state) { state.logoPath = path; });
}

QCoro::Task<void> StudioScreenState::pickMusic() {
  if (!ports_.pickFiles) co_return;
  const QPointer<StudioScreenState> self(this);
  const core::Result<QStringList> picked =
      co_await ports_.pickFiles({QStringLiteral("studio.picker.chooseMusic"), musicExtensions(), false, false});
  if (!self) co_return;
  if (picked.isFailure()) {
    self->notify(StudioNotice::error, QStringLiteral("studio.picker.filePickerFailed"));
    co_return;
  }
  if (picked.dataOrThrow().isEmpty()) co_return;
  const QString path = picked.dataOrThrow().first();
  // setFile clears this choice when another input loads, whereas the cover and the logo carry
  // over.
  self->update([&path](StudioState& state) { state.musicPath = path; });
}

// ---- noise-removal engine ----

QCoro::Task<void> StudioScreenState::refreshDfPath() {
  if (!providers_ || !providers_->engines().deepFilterExistingPath) co_return;
  const QPointer<StudioScreenState> self(this);
  const std::optional<QString> path = co_await providers_->engines().deepFilterExistingPath();
  // Comparing the optionals covers an engine that appeared as well as one that went away, and an
  // unchanged answer causes no redraw.
  if (!self || path == self->state_.dfPath) co_return;
  self->update([&path](StudioState& state) { state.dfPath = path; });
}

QCoro::Task<void> StudioScreenState::downloadDfEngine() {
  // The flag is set before the first wait, so a second call during a download returns here and
  // starts nothing.
  if (state_.dfDownloading || !providers_ || !providers_->engines().deepFilterEnsure) co_return;
  update([](StudioState& state) {
    state.dfDownloading = true;
    state.dfProgress = 0.0;
  });
  const QPointer<StudioScreenState> self(this);
  // Progress may still be reported after the object has gone, so the callback captures the guarded
  // pointer and not `this`.
  const std::optional<QString> path = co_await providers_->engines().deepFilterEnsure([self](double progress) {
    if (self) self->update([progress](StudioState& state) { state.dfProgress = progress; });
  });
  if (!self) co_return;
  self->update([&path](StudioState& state) {
    state.dfDownloading = false;
    state.dfPath = path;
  });
  if (path)
    self->notify(StudioNotice::info, QStringLiteral("studio.maxEngine.ready"));
  else
    self->notify(StudioNotice::error, QStringLiteral("studio.maxEngine.downloadFailed"));
}

// ---- the sound tools' scans ----

void StudioScreenState::stopInputScans() {
  // The order matters. A running scan copied the old signal and sees it completed, while the next
  // scan copies the fresh one. Without the replacement, every later scan would start out
  // cancelled.
  inputScans_.cancel();
  inputScans_ = core::CancellationSignal();
}

QCoro::Task<void> StudioScreenState::analyzeLoudness() {
  if (!state_.filePath || state_.analyzingLoudness) co_return;
  // Path, target, duration and signal are copied before the first wait, because the state may
  // describe another input or target by the time ffmpeg answers.
  const QString path = *state_.filePath;
  const int target = state_.normTarget;
  const qint64 duration = studioDurationMs(state_);
  core::CancellationSignal stop = inputScans_;
  update([](StudioState& state) { state.analyzingLoudness = true; });
  const QPointer<StudioScreenState> self(this);
  const std::optional<QString> ffmpeg = ports_.ffmpegPath ? co_await ports_.ffmpegPath() : std::nullopt;
  std::optional<LoudnessValues> values;
  // Looking up ffmpeg may take a while. If the input changed meanwhile the scan is skipped, but
  // the code below still runs to clear the flag.
  if (ffmpeg && self && !stop.isCompleted()) {
    const core::Result<LoudnessValues> measured = co_await measureLoudness(*ffmpeg, path, target, duration, stop);
    if (measured.isSuccess()) values = measured.dataOrThrow();
  }
  if (!self) co_return;
  const bool same = self->state_.filePath == std::optional<QString>(path);
  self->update([&](StudioState& state) {
    state.analyzingLoudness = false;
    // Leaves only the lambda. The running flag is already cleared by then, or no further
    // measurement could start, while the values of another input are not stored.
    if (!same) return;
    state.loudness = values;
    state.measuredLufs = values ? std::optional<double>(values->inputI) : std::nullopt;
  });
  // A scan that ended because the input changed also has no values; `same` keeps that from being
  // reported as a failure.
  if (same && !values) self->notify(StudioNotice::info, QStringLiteral("studio.loudness.readFailed"));
}

QCoro::Task<void> StudioScreenState::analyzeSilencePreview() {
  if (!state_.filePath || state_.analyzingSilence) co_return;
  // Refuses only a file known to have no sound. Without info, while the probe runs or after it
  // failed, the scan goes ahead.
  if (state_.info && !state_.info->audioPresent) {
    notify(StudioNotice::warning, QStringLiteral("studio.error.noAudioToScan"));
    co_return;
  }
  const QString path = *state_.filePath;
  const SilenceLevel level = state_.silenceLevel;
  const qint64 duration = studioDurationMs(state_);
  core::CancellationSignal stop = inputScans_;
  update([](StudioState& state) { state.analyzingSilence = true; });
  const QPointer<StudioScreenState> self(this);
  const std::optional<QString> ffmpeg = ports_.ffmpegPath ? co_await ports_.ffmpegPath() : std::nullopt;
  QList<MsRange> found;
  if (ffmpeg && self && !stop.isCompleted()) {
    const core::Result<QList<MsRange>> scanned = co_await detectSilence(*ffmpeg, path, level, duration, stop);
    if (scanned.isSuccess()) found = scanned.dataOrThrow();
  }
  if (!self) co_return;
  const bool same = self->state_.filePath == std::optional<QString>(path);
  self->update([&](StudioState& state) {
    state.analyzingSilence = false;
    // An unset value means that no scan has been kept for this input. An empty list is stored both
    // when no silence was found and when the scan gave no result.
    if (same) state.silences = found;
  });
}

}  // namespace app::studio
