/*
 * Carries out the panel's actions on `view_`, then signals `changed` to redraw or `notice` to
 * report. Edits of cues and tracks are done by `view_.tracks`; this class adds what has to wait:
 * ffmpeg reads, transcription and the conversion queue. Coroutines keep a QPointer to the tool,
 * which may be destroyed while they are suspended, and compare `inputSeq_` or `sttRun_` to notice
 * that their input was replaced or their run stopped. Mux and burn-in make a scratch folder and a
 * plan, then go through `queueJob`, which either deletes the folder or files it in `jobFolders_`
 * until the job has ended.
 */
#include "features/studio/domain/studio_subtitle_tool.h"

#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "features/conversion/public/domain/studio_tools.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/studio/domain/studio_formatters.h"
#include "features/studio/domain/studio_library_rules.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <cmath>

namespace app::studio {

namespace {

// Any status other than these three keeps the job's folder, since the job may still read its SRT
// files from it.
bool jobHasEnded(conversion::ConversionStatus status) {
  return status == conversion::ConversionStatus::completed || status == conversion::ConversionStatus::failed ||
         status == conversion::ConversionStatus::cancelled;
}

}  // namespace

// Multiplies the whole seconds of media by a factor for the quality. One minute gives 60 * 4.0 =
// 240 s, shown as 4 minutes, at balanced, and 96 s, rounded to 2 minutes, at fast. An unknown
// duration counts as 0 and gives an empty text, as does 999 ms, because the division drops the
// fraction.
QString subSttEta(std::optional<std::chrono::milliseconds> duration, conversion::WhisperQuality quality) {
  const qint64 seconds = duration ? duration->count() / 1000 : 0;
  if (seconds < 1) return {};
  double factor = 4.0;
  switch (quality) {
    case conversion::WhisperQuality::fast: factor = 1.6; break;
    case conversion::WhisperQuality::balanced: factor = 4.0; break;
    case conversion::WhisperQuality::best: factor = 10.0; break;
  }
  const double estimate = double(seconds) * factor;
  // Below 90 s the text without a count is used. From 90 s on the rounding yields at least 2, as
  // 90 / 60 = 1.5 rounds up, so the counted text is not shown with 0 or 1.
  if (estimate < 90) return l10n::translate(QStringLiteral("studio.transcribe.etaMinute"));
  const auto minutes = static_cast<qint64>(std::llround(estimate / 60.0));
  return l10n::translate(QStringLiteral("studio.transcribe.etaMinutes"), {{QStringLiteral("count"), QString::number(minutes)}});
}

QString whisperQualityLabel(conversion::WhisperQuality quality) {
  switch (quality) {
    case conversion::WhisperQuality::fast: return l10n::translate(QStringLiteral("studio.subtitles.qualityFast"));
    case conversion::WhisperQuality::balanced: return l10n::translate(QStringLiteral("studio.subtitles.qualityBalanced"));
    case conversion::WhisperQuality::best: return l10n::translate(QStringLiteral("studio.subtitles.qualityBest"));
  }
  return {};
}

StudioSubtitleTool::StudioSubtitleTool(SubtitleToolServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  // The queue may be null; `queueJob` then reports an error and no folder is ever tracked.
  // Otherwise each change of the queue is the moment to look for jobs that have ended.
  if (services_.queue)
    connect(services_.queue.data(), &conversion::ConversionQueueNotifier::changed, this,
            &StudioSubtitleTool::releaseFinishedFolders);
}

StudioSubtitleTool::~StudioSubtitleTool() {
  // A job still waiting keeps its folder; the start-up sweep takes what is left.
  releaseFinishedFolders();
}

// Slots connected directly run inside this call, so callers write the state they want shown before
// they call it.
void StudioSubtitleTool::update() { Q_EMIT changed(); }

void StudioSubtitleTool::tell(SubtitleNotice::Kind kind, const QString& key, QHash<QString, QString> arguments) {
  Q_EMIT notice(SubtitleNotice{kind, key, std::move(arguments), QString()});
}

// Raising `inputSeq_` is what makes suspended reads and transcriptions see that they are out of
// date. `reading` is cleared here because such a read returns without touching it. A transcription
// under way is not cancelled: it runs on and its result is dropped. The new tracks are not listed
// until `ensureTracks` is called.
void StudioSubtitleTool::setInput(std::optional<QString> path, std::optional<conversion::MediaInfo> info) {
  inputPath_ = std::move(path);
  info_ = std::move(info);
  ++inputSeq_;
  view_.tracks.resetForNewInput();
  view_.reading = false;
  update();
}

// Without probe data the list becomes ready but empty, and later calls return early until
// `setInput` resets it.
void StudioSubtitleTool::ensureTracks() {
  if (view_.tracks.tracksReady) return;
  view_.tracks.ensureTracks(info_ ? info_->subtitleLanguages : QStringList());
  // A panel already showing the input lists the tracks now.
  update();
}

// Brings the lines of a track into memory and returns true once they are there. False covers an
// invalid index, no input, a failed read, a replaced input and a destroyed tool, so callers simply
// stop on it.
QCoro::Task<bool> StudioSubtitleTool::loadTrack(int track) {
  if (!view_.tracks.validTrack(track)) co_return false;
  SubTrackData& data = view_.tracks.tracks[track];
  if (data.loaded) co_return true;
  // A track without a source stream has nothing to read, so it counts as loaded just as it is.
  if (!data.sourceIndex) {
    data.loaded = true;
    co_return true;
  }
  if (!inputPath_) co_return false;
  // These copies are taken before the first suspension. `data` refers into the track list, which
  // may change or be cleared while the read runs, so it must not be used after a co_await.
  const int seq = inputSeq_;
  const int sourceIndex = *data.sourceIndex;
  const QString input = *inputPath_;
  QPointer<StudioSubtitleTool> self(this);
  view_.reading = true;
  update();
  const std::optional<QString> ffmpeg = services_.ffmpegPath ? co_await services_.ffmpegPath() : std::nullopt;
  if (!self) co_return false;
  SubtitleExtraction read;
  if (ffmpeg) read = co_await extractEmbeddedTrack(*ffmpeg, input, sourceIndex, services_.extractionLimit);
  // Leaves `reading` alone: `setInput` has already reset it, and by now it may belong to a read
  // for the new input.
  if (!self || seq != inputSeq_) co_return false;
  view_.reading = false;
  // The track list may have changed meanwhile: find the track by its stream again.
  int index = -1;
  for (int i = 0; i < view_.tracks.tracks.size(); ++i)
    if (view_.tracks.tracks[i].sourceIndex == sourceIndex && !view_.tracks.tracks[i].loaded) index = i;
  // Only a failed read is reported. A track that was removed, or loaded by another call in the
  // meantime, ends the read without a notice.
  if (!read.errorKey.isEmpty() || index < 0) {
    update();
    if (!read.errorKey.isEmpty()) tell(SubtitleNotice::Kind::info, read.errorKey);
    co_return false;
  }
  // Nothing suspends between the search and these writes, so the index found above still holds.
  SubTrackData& target = view_.tracks.tracks[index];
  target.lines = std::move(read.lines);
  target.loaded = true;
  update();
  co_return true;
}

// The lines have to be loaded first, because `openLoaded` refuses a track that is not.
QCoro::Task<void> StudioSubtitleTool::openTrack(int track) {
  QPointer<StudioSubtitleTool> self(this);
  if (!co_await loadTrack(track) || !self) co_return;
  if (view_.tracks.openLoaded(track)) update();
}

void StudioSubtitleTool::closeTrack() {
  view_.tracks.closeTrack();
  update();
}

void StudioSubtitleTool::selectLine(int line) {
  view_.tracks.selectLine(line);
  update();
}

void StudioSubtitleTool::setLineText(const QString& text) {
  view_.tracks.setSelectedText(text);
  update();
}

// Does not signal `changed`, so following the playback causes no redraw. The stored position is
// used when a cue is added or its start or end is set to the playhead.
void StudioSubtitleTool::setPlayhead(qint64 ms) { view_.tracks.playheadMs = ms; }

void StudioSubtitleTool::setStartHere() {
  view_.tracks.setStartHere();
  update();
}

void StudioSubtitleTool::setEndHere() {
  view_.tracks.setEndHere();
  update();
}

void StudioSubtitleTool::nudge(int which, qint64 deltaMs) {
  view_.tracks.nudge(which, deltaMs);
  update();
}

void StudioSubtitleTool::addLine() {
  // A missing duration is passed on as 0, which the track state takes as an unknown length.
  const qint64 duration = info_ && info_->duration ? info_->duration->count() : 0;
  view_.tracks.addLine(duration);
  update();
}

void StudioSubtitleTool::removeLine(int line) {
  view_.tracks.removeLine(line);
  update();
}

void StudioSubtitleTool::clearOpenTrackText() {
  view_.tracks.clearOpenTrackText();
  update();
}

// An embedded track is loaded before it is shifted. The shift marks it as edited, so a later mux
// writes it as a file instead of taking the untouched stream from the input.
QCoro::Task<void> StudioSubtitleTool::shiftTrack(int track, qint64 deltaMs) {
  QPointer<StudioSubtitleTool> self(this);
  if (!co_await loadTrack(track) || !self) co_return;
  if (view_.tracks.shiftTrack(track, deltaMs)) update();
}

// A track to copy from is loaded first, since its cue times are needed; its text is not copied. An
// index that is not valid is ignored and gives an empty track.
QCoro::Task<void> StudioSubtitleTool::addTrack(QString language, std::optional<int> copyFrom) {
  QPointer<StudioSubtitleTool> self(this);
  const int seq = inputSeq_;
  if (copyFrom && view_.tracks.validTrack(*copyFrom)) {
    // The index belongs to the list of the old input, so after a change of input it would point at
    // an unrelated track.
    if (!co_await loadTrack(*copyFrom) || !self || seq != inputSeq_) co_return;
  }
  if (view_.tracks.addTrack(language, copyFrom)) update();
}

// Reads the file within the call and appends it as a new track, without opening it.
void StudioSubtitleTool::importTrack(const QString& filePath, const QString& language) {
  const SubtitleReadResult read = readSubtitleFile(filePath);
  if (read.error != SubtitleReadError::none) {
    // A readable file without cues is only a hint to the user; a file that could not be read or
    // decoded, or is too large, is an error.
    tell(read.error == SubtitleReadError::noLines ? SubtitleNotice::Kind::info : SubtitleNotice::Kind::error,
         subtitleReadErrorKey(read.error));
    return;
  }
  const qsizetype count = read.lines.size();
  view_.tracks.addLoadedTrack(language, read.lines);
  update();
  tell(SubtitleNotice::Kind::info, QStringLiteral("studio.subtitles.imported"), {{QStringLiteral("count"), QString::number(count)}});
}

void StudioSubtitleTool::removeTrack(int track) {
  view_.tracks.removeTrack(track);
  update();
}

void StudioSubtitleTool::renameTrack(int track, const QString& language) {
  view_.tracks.renameTrack(track, language);
  update();
}

void StudioSubtitleTool::setQuality(conversion::WhisperQuality quality) {
  view_.sttQuality = quality;
  update();
}

void StudioSubtitleTool::setTranslate(bool translate) {
  view_.sttTranslate = translate;
  update();
}

QString StudioSubtitleTool::sttEta() const { return subSttEta(info_ ? info_->duration : std::nullopt, view_.sttQuality); }

// Works in stages: find ffmpeg, install the engine if missing, fetch the model if missing, then
// transcribe to an SRT file that becomes a new, opened track. Does nothing without an input or a
// service, or while a run is shown as active. A run that was stopped leaves without touching the
// state, and one whose input was replaced adds no track.
QCoro::Task<void> StudioSubtitleTool::transcribe(QString language) {
  if (!inputPath_ || view_.sttRunning || !services_.whisper) co_return;
  QPointer<StudioSubtitleTool> self(this);
  // This reference of its own keeps the service alive through the awaits, even if the tool and its
  // `services_` are destroyed.
  const std::shared_ptr<conversion::WhisperService> whisper = services_.whisper;
  const int seq = inputSeq_;
  const QString input = *inputPath_;
  const std::optional<QString> ffmpeg = services_.ffmpegPath ? co_await services_.ffmpegPath() : std::nullopt;
  if (!self) co_return;
  if (!ffmpeg) {
    tell(SubtitleNotice::Kind::error, QStringLiteral("studio.error.ffmpegMissing"));
    co_return;
  }
  // Each run takes a number of its own. If run 3 is cancelled the counter becomes 4, so run 3
  // finds itself stopped, and the next run takes 5 and is not confused with it.
  const int run = ++sttRun_;
  const auto stopped = [this, run] { return run != sttRun_; };
  view_.sttRunning = true;
  view_.sttProgress = 0.0;
  view_.sttStatusKey = QStringLiteral("studio.transcribe.stagePreparing");
  view_.sttStatusText.clear();
  update();
  // Ends the run that is still current. An empty key ends it without a notice.
  const auto stop = [this](const QString& key) {
    view_.sttRunning = false;
    update();
    if (!key.isEmpty()) tell(SubtitleNotice::Kind::error, key);
  };

  if (!co_await whisper->hasEngine()) {
    if (!self) co_return;
    view_.sttStatusKey = QStringLiteral("studio.transcribe.stageEngine");
    update();
    const bool installed = co_await whisper->ensureEngine();
    if (!self) co_return;
    // A stopped run must not call `stop`: `cancelTranscribe` has already cleared `sttRunning`, and
    // a newer run may have set it again.
    if (stopped()) co_return;
    if (!installed) co_return stop(QStringLiteral("studio.transcribe.engineFailed"));
  }
  // Read once, so that the model checked, the model fetched and the one requested stay the same
  // when the user changes the quality during a download.
  const conversion::WhisperQuality quality = view_.sttQuality;
  if (!co_await whisper->hasModel(quality)) {
    if (!self) co_return;
    view_.sttStatusKey = QStringLiteral("studio.transcribe.stageModel");
    view_.sttStatusArguments = {{QStringLiteral("quality"), whisperQualityLabel(quality)}};
    update();
    // The callback holds the QPointer rather than `this`, as progress may still arrive once the
    // tool is gone or the run has been cancelled.
    const bool present = co_await whisper->ensureModel(quality, [self](double fraction) {
      if (!self || !self->view_.sttRunning) return;
      // Fractions from 0 to 1 fill the upper half of the bar: 0.2 shows as 0.6.
      self->view_.sttProgress = 0.5 + 0.5 * fraction;
      self->update();
    });
    if (!self) co_return;
    if (stopped()) co_return;
    if (!present) co_return stop(QStringLiteral("studio.transcribe.modelFailed"));
  }
  if (!self || stopped()) co_return;
  // `setInput` does not clear `sttRunning`, so the run has to end itself here, silently, before it
  // spends time on the old input.
  if (seq != inputSeq_) co_return stop({});
  view_.sttProgress = 0.0;
  view_.sttStatusKey = QStringLiteral("studio.transcribe.stageListening");
  view_.sttStatusArguments.clear();
  update();

  conversion::WhisperRequest request;
  request.ffmpegPath = *ffmpeg;
  request.language = subLangEngineCode(language);
  request.inputPath = input;
  request.quality = quality;
  request.translate = view_.sttTranslate;
  std::optional<QString> result;
  std::optional<QString> failure;
  // `result` and `failure` live in this coroutine and are captured by reference, so the service
  // must not call back once the awaited call has finished. Both are recorded before the check of
  // `self`, which guards only the display.
  co_await whisper->transcribe(request, [self, &result, &failure](const conversion::WhisperProgress& event) {
    if (event.error) {
      failure = event.error;
      return;
    }
    // The first path reported is kept; later events cannot replace it.
    if (event.srtPath && !result) result = event.srtPath;
    if (!self || !self->view_.sttRunning) return;
    self->view_.sttProgress = event.progress;
    // The service's stages in the user's language; a stage it may add later shows as it stands.
    if (event.status == QStringLiteral("Preparing audio")) {
      self->view_.sttStatusKey = QStringLiteral("studio.transcribe.stageAudio");
    } else if (event.status == QStringLiteral("Listening") || event.status == QStringLiteral("Done")) {
      self->view_.sttStatusKey = QStringLiteral("studio.transcribe.stageListening");
    } else if (!event.status.isEmpty()) {
      self->view_.sttStatusKey.clear();
      self->view_.sttStatusText = event.status;
    }
    self->update();
  });
  if (!self) co_return;
  if (stopped()) co_return;
  view_.sttRunning = false;
  update();
  if (failure) {
    // A cancelled run is no failure, so the service's text for it gives no notice.
    if (*failure != QStringLiteral("Cancelled"))
      Q_EMIT notice(SubtitleNotice{SubtitleNotice::Kind::error, QString(), {}, *failure});
    co_return;
  }
  // The speech of an input that is no longer shown.
  if (!result || seq != inputSeq_) co_return;
  const SubtitleReadResult read = readSubtitleFile(*result);
  if (read.lines.isEmpty()) {
    tell(SubtitleNotice::Kind::info, QStringLiteral("studio.transcribe.noSpeech"));
    co_return;
  }
  const qsizetype count = read.lines.size();
  view_.tracks.addLoadedTrack(view_.sttTranslate ? QStringLiteral("eng") : language, read.lines);
  // The new track was appended and marked as loaded, so it is the last one and can be opened at
  // once.
  view_.tracks.openLoaded(int(view_.tracks.tracks.size()) - 1);
  update();
  tell(SubtitleNotice::Kind::info, QStringLiteral("studio.transcribe.done"), {{QStringLiteral("count"), QString::number(count)}});
}

// Resets the display at once instead of waiting for the service to return; the raised number then
// makes the suspended run leave without a notice.
void StudioSubtitleTool::cancelTranscribe() {
  if (services_.whisper) services_.whisper->cancel();
  ++sttRun_;
  view_.sttRunning = false;
  update();
}

// Takes over the scratch folder: it is deleted when the plan or the queue fails, and watched once
// the job is queued. Callers set `busy` first, and it is cleared here on each path on which the
// tool still exists. The parameters are taken by value because they must outlive the suspension.
QCoro::Task<void> StudioSubtitleTool::queueJob(SubtitleJobPlan plan, QString scratch, QString suffix) {
  QPointer<StudioSubtitleTool> self(this);
  const auto drop = [&scratch] {
    if (!scratch.isEmpty()) QDir(scratch).removeRecursively();
  };
  // A failed plan has no config but carries its own key. A missing queue or input has no key and
  // ends in the general error.
  if (!plan.config || !services_.queue || !inputPath_) {
    drop();
    view_.busy = false;
    update();
    if (!plan.errorKey.isEmpty()) {
      QHash<QString, QString> arguments;
      if (!plan.emptyLanguage.isEmpty()) arguments.insert(QStringLiteral("language"), subLangLabel(plan.emptyLanguage));
      // Only a failure to write the files is an error; the other keys tell the user what to
      // change, such as a blank track.
      tell(plan.errorKey == QStringLiteral("studio.subtitles.prepareFailed") ? SubtitleNotice::Kind::error
                                                                            : SubtitleNotice::Kind::info,
           plan.errorKey, arguments);
    } else {
      tell(SubtitleNotice::Kind::error, QStringLiteral("errors.unexpectedError"));
    }
    co_return;
  }
  conversion::ConversionQueueRequest request;
  request.mediaInfo = info_;
  request.outputDir = services_.outputDir ? services_.outputDir() : std::nullopt;
  request.customName = services_.customName ? services_.customName() : std::nullopt;
  request.suffix = suffix;
  const auto queued = co_await services_.queue->addToQueue(
      *plan.config, *inputPath_, studioJobPresetName(conversion::StudioToolId::subtitles), request);
  // `drop` uses only the local folder path, so it works without the tool. An accepted job still
  // needs its files, so the folder then stays.
  if (!self) {
    if (queued.isFailure()) drop();
    co_return;
  }
  view_.busy = false;
  update();
  if (queued.isFailure()) {
    drop();
    const core::ExceptionPtr error = queued.exceptionOrNull();
    core::appLogger.warning(QStringLiteral("[Studio] Could not queue StudioToolId.subtitles: ") +
                            (error ? error->toString() : QString()));
    QString key = QStringLiteral("errors.unexpectedError");
    // A refusal by the queue gets a text of its own. Any other error, or none, makes the cast
    // yield null and keeps the general key.
    if (const auto* refusal = dynamic_cast<const conversion::ConversionAdmissionException*>(error.get())) {
      switch (refusal->reason()) {
        case conversion::ConversionAdmissionReason::inputMissing: key = QStringLiteral("converter.errors.batchInputMissing"); break;
        case conversion::ConversionAdmissionReason::videoRequired: key = QStringLiteral("converter.errors.videoRequired"); break;
        case conversion::ConversionAdmissionReason::outputUnavailable: key = QStringLiteral("converter.errors.outputUnavailable"); break;
      }
    }
    tell(SubtitleNotice::Kind::error, key);
    co_return;
  }
  if (!scratch.isEmpty()) watchJobFolder(queued.dataOrThrow().id, scratch);
  tell(SubtitleNotice::Kind::info, QStringLiteral("studio.queued"));
}

// Checks right after the insertion, because the job may have ended before its id was known here;
// the signal for that would have found no entry.
void StudioSubtitleTool::watchJobFolder(const QString& jobId, const QString& scratch) {
  jobFolders_.insert(jobId, scratch);
  releaseFinishedFolders();
}

void StudioSubtitleTool::releaseFinishedFolders() {
  if (!services_.queue) return;
  // `erase` returns the next entry, so the iterator is advanced by hand only when the entry stays.
  for (auto it = jobFolders_.begin(); it != jobFolders_.end();) {
    const std::optional<conversion::ConversionJob> job = services_.queue->job(it.key());
    // A job taken out of the list has ended as well.
    if (!job || jobHasEnded(job->status)) {
      QDir(it.value()).removeRecursively();
      it = jobFolders_.erase(it);
    } else {
      ++it;
    }
  }
}

// Plans a job that carries every listed track, edited or not. When no scratch folder can be made,
// a plan holding just the error key is passed on, so `queueJob` reports it and clears `busy` as
// for other failures.
QCoro::Task<void> StudioSubtitleTool::applyTracks() {
  if (view_.tracks.tracks.isEmpty()) {
    tell(SubtitleNotice::Kind::info, QStringLiteral("studio.subtitles.needTrack"));
    co_return;
  }
  if (!inputPath_) co_return;
  view_.busy = true;
  update();
  const std::optional<QString> scratch = makeSubtitleScratch(services_.scratchParent);
  SubtitleJobPlan plan = scratch ? planSubtitleMux(view_.tracks.tracks, *inputPath_, *scratch)
                                 : SubtitleJobPlan{std::nullopt, QStringLiteral("studio.subtitles.prepareFailed"), {}};
  co_await queueJob(std::move(plan), scratch.value_or(QString()), QStringLiteral("subs"));
}

QCoro::Task<void> StudioSubtitleTool::burnTrack(int track) {
  QPointer<StudioSubtitleTool> self(this);
  // The index is checked again after the load, as tracks may have been removed while it ran.
  if (!inputPath_ || !co_await loadTrack(track) || !self || !view_.tracks.validTrack(track)) co_return;
  if (subTrackIsBlank(view_.tracks.tracks[track])) {
    tell(SubtitleNotice::Kind::info, QStringLiteral("studio.subtitles.trackEmpty"));
    co_return;
  }
  view_.busy = true;
  update();
  const std::optional<QString> scratch = makeSubtitleScratch(services_.scratchParent);
  SubtitleJobPlan plan = scratch ? planSubtitleBurn(view_.tracks.tracks[track], *inputPath_, *scratch)
                                 : SubtitleJobPlan{std::nullopt, QStringLiteral("studio.subtitles.prepareFailed"), {}};
  co_await queueJob(std::move(plan), scratch.value_or(QString()), QStringLiteral("subtitled"));
}

// Asking for the folder may create it on disk. If it cannot be made, the input's folder is used
// instead; without an input the result is empty.
QString StudioSubtitleTool::saveFolder() const {
  const std::optional<QString> out = services_.outputDir ? services_.outputDir() : std::nullopt;
  if (out && !out->isEmpty() && QDir().mkpath(*out)) return *out;
  return inputPath_ ? QFileInfo(*inputPath_).absolutePath() : QString();
}

// Writes the file directly, without the queue or a scratch folder.
QCoro::Task<void> StudioSubtitleTool::exportTrack(int track) {
  QPointer<StudioSubtitleTool> self(this);
  if (!inputPath_ || !co_await loadTrack(track) || !self || !view_.tracks.validTrack(track)) co_return;
  const SubtitleExport written = exportSubTrack(view_.tracks.tracks[track], *inputPath_, saveFolder());
  if (!written.path) {
    tell(written.errorKey == QStringLiteral("studio.subtitles.trackEmpty") ? SubtitleNotice::Kind::info
                                                                          : SubtitleNotice::Kind::error,
         written.errorKey);
    co_return;
  }
  // Shows the name really written, which may carry a number when the plain one was taken.
  tell(SubtitleNotice::Kind::info, QStringLiteral("studio.subtitles.savedSrt"),
       {{QStringLiteral("filename"), QFileInfo(*written.path).fileName()}});
}

}  // namespace app::studio
