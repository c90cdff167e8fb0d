// The content edit of a media output run: the kept spans of the source cut by stream copy (moved
// outward to keyframes when spans are cut out), joined, checked, and the captions and chapters
// carried over to the edited timeline.

#include "core/database/database_errors.h"
#include "core/logging/app_logger.h"
#include "core/process/process_errors.h"
#include "core/process/process_helper.h"
#include "core/process/process_work_admission_gate.h"
#include "core/utils/outside_json.h"
#include "features/media_output/public/plan/media_probe.h"
#include "features/media_output/public/run/media_output_service.h"
#include "features/media_output/run/subtitle_time_base_reader.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>

namespace app::media_output {

// What an edit holds while it runs: the admission lease and the call that gives reserved space
// back. It lives in editContent(), outside runEdit(), so each early return there leaves both to be
// settled in one place.
struct MediaOutputService::EditState {
  core::ProcessAdmissionLeasePtr lease;
  std::function<void()> releaseReservation;
};

namespace {

using core::ExceptionPtr;

// Applies only when captions or chapters must be mapped onto the pieces: 32 kept spans are
// accepted, 33 are not. A plain cut has no such limit.
constexpr int kEditMaxMappedSegments = 32;

template <typename T>
core::Result<T> editFailure(ExceptionPtr error) {
  return core::Result<T>::failure(std::move(error));
}

template <typename T>
core::Result<T> editStateFailure(const QString& message) {
  return core::Result<T>::failure(std::make_shared<const database::StateError>(message));
}

// Asset names use "/" on every platform and are joined part by part: "subs/en.srt" in "/w" gives
// "/w/subs/en.srt". editRelativeName() is the way back, and asset names must pass through it.
QString editWorkspacePath(const QString& workspace, const QString& name) {
  QString path = workspace;
  for (const QString& part : name.split(QLatin1Char('/'))) path = QDir(path).filePath(part);
  return path;
}

QString editRelativeName(const QString& workspace, const QString& path) {
  return QDir(workspace).relativeFilePath(path).split(QDir::separator()).join(QLatin1Char('/'));
}

// Folds infinite and NaN values into the empty case, so callers need a single test before doing
// arithmetic.
std::optional<double> editFinite(const std::optional<double>& value) {
  if (value && std::isfinite(*value)) return value;
  return std::nullopt;
}

bool editIsUnknownCodec(const QString& codec) {
  const QString trimmed = codec.trimmed();
  return trimmed.isEmpty() || trimmed.compare(QLatin1String("unknown"), Qt::CaseInsensitive) == 0;
}

// Six decimals keep microsecond precision, so 1.5 becomes "1.500000". QString::number ignores the
// locale, which matters because ffmpeg expects a point and not a comma.
QString editSecondsText(double seconds) { return QString::number(seconds, 'f', 6); }

// QSaveFile puts the content in place at commit, so a failed or short write leaves no half-written
// file under the final name.
bool editWriteText(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// Pairs a requested track with the source stream that serves it. The position in the list matters:
// it sets the order in which streams are handed to the cut, and the output streams are later
// matched by the same position.
struct EditSelected {
  MediaSelectedTrack track;
  MediaOutputStream stream;
};

}  // namespace

// Lists the times at which the stream can be cut without encoding it anew: keyframes for video,
// packet times for other streams. The result is sorted, free of duplicates, in microseconds from
// the start of the file, and includes 0 and the full duration.
QCoro::Task<core::Result<QList<std::int64_t>>> MediaOutputTools::editBoundaries(MediaOutputSource source,
                                                                                MediaOutputStream stream) {
  using Boundaries = QList<std::int64_t>;
  const bool video = stream.codecType == QLatin1String("video");
  QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-protocol_whitelist"),
                        QStringLiteral("file"), QStringLiteral("-select_streams"), QString::number(stream.index)};
  if (video) {
    // Skipping everything but keyframes spares the decoder most of the work and leaves just the
    // frames at which a copied video can begin.
    arguments << QStringLiteral("-skip_frame") << QStringLiteral("nokey") << QStringLiteral("-show_frames");
  } else {
    arguments << QStringLiteral("-show_packets");
  }
  arguments << QStringLiteral("-show_format") << QStringLiteral("-show_entries")
            << (video ? QStringLiteral("frame=best_effort_timestamp_time:format=start_time")
                      : QStringLiteral("packet=pts_time:format=start_time"))
            << QStringLiteral("-of") << QStringLiteral("json") << source.path;
  core::TimedRunOptions run;
  run.cancellation = cancellation_;
  const core::Result<core::ProcessResult> probed =
      co_await core::ProcessHelper::runDirectWithTimeout(ffprobePath_, arguments, options_.processTimeout, std::move(run));
  // Cancellation is looked at before the run's own result, since a cancelled process also comes
  // back as a failure and would otherwise be reported as a tool error.
  if (const core::Result<void> check = checkCancellation(); check.isFailure()) co_return editFailure<Boundaries>(check.exceptionOrNull());
  if (probed.isFailure()) co_return editFailure<Boundaries>(probed.exceptionOrNull());
  const core::ProcessResult& result = probed.dataOrThrow();
  if (result.exitCode != 0) co_return editFailure<Boundaries>(mediaToolFailure(QStringLiteral("Content boundary lookup failed"), result));
  QStringList warnings;
  // Messages from a run that succeeded are summed up in the log and do not stop the edit.
  for (const QString& line : result.standardError.split(QLatin1Char('\n'))) {
    if (!line.trimmed().isEmpty()) warnings << line.trimmed();
  }
  if (const std::optional<QString> summary = decoderMessageSummary(source.path, warnings)) core::appLogger.warning(*summary);

  const nlohmann::json answer = core::readOutsideJson(result.standardOutput.toStdString());
  const char* listKey = video ? "frames" : "packets";
  if (!answer.is_object() || !answer.contains(listKey) || !answer[listKey].is_array()) {
    co_return editStateFailure<Boundaries>(QStringLiteral("Content edit boundaries are unavailable"));
  }
  // ffprobe writes times as JSON strings such as "3.400000". Values of another type, and text that
  // is no number, give an empty result.
  const auto number = [](const nlohmann::json& value) -> std::optional<double> {
    if (!value.is_string()) return std::nullopt;
    bool ok = false;
    const double parsed = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
    if (!ok) return std::nullopt;
    return parsed;
  };
  // Timestamps may begin above zero, so the container's start time is subtracted from each.
  // Without a start time, 0 is used.
  double origin = 0;
  if (answer.contains("format") && answer["format"].is_object() && answer["format"].contains("start_time")) {
    origin = number(answer["format"]["start_time"]).value_or(0);
  }
  if (!std::isfinite(origin)) co_return editStateFailure<Boundaries>(QStringLiteral("Content boundary offset is not finite"));
  const std::int64_t durationUs = mediaMicrosecondsFromSeconds(source.duration.value_or(0));
  // Seeding both ends guarantees that a search downward or upward finds a boundary, and the set
  // sorts and removes duplicates.
  std::set<std::int64_t> boundaries{0, durationUs};
  bool usable = false;
  for (const nlohmann::json& element : answer[listKey]) {
    if (!element.is_object()) continue;
    const char* key = video ? "best_effort_timestamp_time" : "pts_time";
    if (!element.contains(key)) continue;
    const std::optional<double> time = number(element[key]);
    if (!time || !std::isfinite(*time)) continue;
    // Set for any readable time, even one that falls on or outside the ends. A video whose sole
    // keyframe is the first one is therefore usable, though it adds no inner boundary.
    usable = true;
    // With a start time of 1.4 s, a keyframe stamped 3.4 s becomes 2000000.
    const std::int64_t at = mediaMicrosecondsFromSeconds(*time - origin);
    if (at > 0 && at < durationUs) boundaries.insert(at);
  }
  // Without one readable time the two seeded ends would look like a real answer and every cut
  // would grow to the whole file, so this is a failure.
  if (!usable) co_return editStateFailure<Boundaries>(QStringLiteral("Content edit boundaries are unavailable"));
  co_return core::Result<Boundaries>::success(Boundaries(boundaries.begin(), boundaries.end()));
}

// The entry for edits that end in one file per chapter. It turns other bundles away and then takes
// the same path as editContent().
QCoro::Task<core::Result<MediaSourceBundle>> MediaOutputService::prepareEditedCollection(MediaSourceBundle bundle,
                                                                                        QString workspace) {
  if (!bundle.splitChaptersAfterEdit()) {
    co_return editStateFailure<MediaSourceBundle>(QStringLiteral("No post-edit chapter split was requested"));
  }
  co_return co_await editContent(std::move(bundle), std::move(workspace));
}

// Wraps runEdit() with everything that must happen however it ends. A checkpoint is required, and
// inFlight_ limits the service to one edit at a time.
QCoro::Task<core::Result<MediaSourceBundle>> MediaOutputService::editContent(MediaSourceBundle bundle, QString workspace) {
  if (!options_.checkpoint || inFlight_) {
    co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Content editing requires an active checkpoint"));
  }
  inFlight_ = std::make_shared<core::CancellationSignal>();
  // Keeps its own share of the signal, so the end of this function can tell whether inFlight_ is
  // still the one set here.
  const std::shared_ptr<core::CancellationSignal> marker = inFlight_;
  EditState state;
  core::Result<MediaSourceBundle> result = co_await runEdit(std::move(bundle), std::move(workspace), state);
  // A termination error means a process could not be confirmed as stopped and may still be
  // writing. In that case the lease and the space must not simply be given back.
  const bool writersStopped =
      result.isSuccess() || dynamic_cast<const core::ProcessTerminationException*>(result.exceptionOrNull().get()) == nullptr;
  if (writersStopped) {
    // Needed only after a failure, because runEdit() has already confirmed this on its way to
    // success. The outcome is ignored so that the original error is the one returned.
    if (result.isFailure()) static_cast<void>(co_await options_.checkpoint->confirmWritersStopped());
    if (state.lease) state.lease->release();
    // The callable is emptied before it runs, so the reservation cannot be given back twice.
    if (state.releaseReservation) std::exchange(state.releaseReservation, {})();
  } else if (state.lease && options_.admissionGate) {
    // With a writer possibly alive, the lease and the reservation go to the gate, tied to the
    // workspace. If the gate refuses them, they are released here, since nobody else would do it.
    if (options_.admissionGate->retainUnsettledOutput(options_.checkpoint->workspacePath(), state.lease,
                                                      state.releaseReservation)
            .isFailure()) {
      state.lease->release();
      if (state.releaseReservation) std::exchange(state.releaseReservation, {})();
    }
  }
  if (inFlight_ == marker) inFlight_.reset();
  // The signal is cancelled on success too, so whoever watches it sees the edit end whatever the
  // result.
  marker->cancel();
  co_return result;
}

// Works in a fixed order: permit, file check, probe, choice of spans, space reservation, cuts,
// join, comparison with the source, then captions and chapters, and last the new bundle and its
// record. Later steps rely on values tested earlier, such as the finite start and length of each
// part.
QCoro::Task<core::Result<MediaSourceBundle>> MediaOutputService::runEdit(MediaSourceBundle bundle, QString workspace,
                                                                        EditState& state) {
// A macro and not a function, because it has to return from this coroutine itself. It follows the
// long waits, ahead of the test of their result, so cancellation is reported as such.
#define EDIT_CHECK_CANCELLED()                                                             \
  if (const core::Result<void> editCheck = checkCancellation(); editCheck.isFailure()) {   \
    co_return editFailure<MediaSourceBundle>(editCheck.exceptionOrNull());                 \
  }
  if (options_.admissionGate) {
    core::Result<core::ProcessAdmissionLeasePtr> permit =
        co_await options_.admissionGate->acquireOutputPermit(cancellation_, true, downloadId());
    if (permit.isFailure()) co_return editFailure<MediaSourceBundle>(permit.exceptionOrNull());
    // Stored in the shared state at once, so that editContent() can release it if a later step
    // fails.
    state.lease = permit.dataOrThrow();
  }
  EDIT_CHECK_CANCELLED();
  core::Result<QStringList> files = co_await bundle.validateFiles(workspace);
  if (files.isFailure()) co_return editFailure<MediaSourceBundle>(files.exceptionOrNull());

  QList<MediaSourceAsset> media;
  QList<MediaSourceAsset> captions;
  for (const MediaSourceAsset& asset : bundle.assets()) {
    if (asset.role == MediaAssetRole::media) media.append(asset);
    if (asset.role == MediaAssetRole::subtitle) captions.append(asset);
  }
  const MediaOutputRequest& request = bundle.request();
  const bool exclusions = !bundle.excludedRanges().isEmpty();
  const bool chaptersRequested = request.chapters;
  const bool split = bundle.splitChaptersAfterEdit();
  // Both flags mean that something depends on the edited timeline. mapped is for cut-out spans,
  // where the timeline consists of pieces; trim is for a single kept range, where one window is
  // enough. They exclude each other, and both stay false if there are no captions, chapters or
  // split to carry over.
  bool mapped = exclusions && (!captions.isEmpty() || chaptersRequested || split);
  bool trim = !exclusions && (!captions.isEmpty() || chaptersRequested || split);

  if (media.size() != 1) {
    co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Content edit layout or subtitle timeline is not supported"));
  }
  const MediaSourceAsset& mediaAsset = media.first();
  const QString sourcePath = editWorkspacePath(workspace, mediaAsset.name);
  const QFileInfo sourceFile(sourcePath);
  core::Result<MediaOutputSource> probed = co_await probe(sourcePath);
  if (probed.isFailure()) co_return editFailure<MediaSourceBundle>(probed.exceptionOrNull());
  const MediaOutputSource source = std::move(probed).dataOrThrow();
  if (!source.duration || !std::isfinite(*source.duration) || *source.duration <= 0) {
    co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Content range has no readable source media"));
  }
  const std::int64_t durationUs = mediaMicrosecondsFromSeconds(*source.duration);
  // Computed from the requested times first, so an impossible request fails before the boundary
  // lookup. The spans are computed again below if cut-out ranges are moved to boundaries.
  core::Result<QList<MediaContentRange>> retained =
      MediaContentRange::retained(durationUs, bundle.excludedRanges(), bundle.contentRange());
  if (retained.isFailure()) co_return editFailure<MediaSourceBundle>(retained.exceptionOrNull());

  QList<EditSelected> selected;
  for (const MediaSelectedTrack& track : bundle.tracks()) {
    if (track.asset != mediaAsset.name) continue;
    // Index and type must both agree with the probe, so a track description that no longer fits
    // the file is refused instead of cutting the wrong stream.
    const auto stream = std::find_if(source.streams.begin(), source.streams.end(), [&](const MediaOutputStream& s) {
      return s.index == track.index && s.codecType == toName(track.type) && s.isPrimaryMedia();
    });
    // The output is later compared with the source by codec name, and two unknown names would
    // agree without proving anything.
    if (stream == source.streams.end() || editIsUnknownCodec(stream->codecName)) {
      co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Cannot verify selected content-edit streams"));
    }
    selected.append({track, *stream});
  }

  // Spans are moved to boundaries only when something is cut out. A single kept range goes to the
  // cut with its requested times.
  if (exclusions && !selected.isEmpty()) {
    const qsizetype videos = std::count_if(selected.begin(), selected.end(), [](const EditSelected& s) {
      return s.stream.codecType == QLatin1String("video");
    });
    // Each video stream has its own keyframes, and one boundary list cannot serve two of them.
    if (videos >= 2) co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Multiple video edit timelines are unsupported"));
    const auto video = std::find_if(selected.begin(), selected.end(),
                                    [](const EditSelected& s) { return s.stream.codecType == QLatin1String("video"); });
    // Video decides if there is one, as its boundaries are much farther apart than audio packets.
    // Otherwise the first selected stream is used.
    const MediaOutputStream boundaryStream = video != selected.end() ? video->stream : selected.first().stream;
    core::Result<QList<std::int64_t>> found = co_await editBoundaries(source, boundaryStream);
    if (found.isFailure()) co_return editFailure<MediaSourceBundle>(found.exceptionOrNull());
    const QList<std::int64_t> boundaries = found.dataOrThrow();
    // Needs the list in ascending order, since the last boundary not above the time wins. 0 is in
    // the list, so there is a result for any time from 0 on.
    const auto floorOf = [&](std::int64_t t) {
      std::int64_t best = 0;
      for (const std::int64_t b : boundaries) {
        if (b <= t) best = b;
      }
      return best;
    };
    const auto ceilOf = [&](std::int64_t t) {
      for (const std::int64_t b : boundaries) {
        if (b >= t) return b;
      }
      return durationUs;
    };
    QList<MediaContentRange> snapped;
    // Cut-out ranges grow outward, so nothing that was to go remains. With boundaries at 0, 2, 4,
    // 6 and 10 s, removing 3 to 5 s removes 2 to 6 s and keeps 0 to 2 and 6 to 10. Ranges that
    // begin at or after the end are skipped, and ends past the duration are pulled back to it.
    for (const MediaContentRange& range : bundle.excludedRanges()) {
      if (range.startUs() >= durationUs) continue;
      const core::Result<MediaContentRange> grown =
          MediaContentRange::create(floorOf(range.startUs()), ceilOf(std::clamp<std::int64_t>(range.endUs(), 0, durationUs)));
      if (grown.isSuccess()) snapped.append(grown.dataOrThrow());
    }
    std::optional<MediaContentRange> selection;
    // The kept range grows outward as well, so a selection of 3 to 5 s becomes 2 to 6 s and loses
    // nothing that was asked for.
    if (const std::optional<MediaContentRange>& range = bundle.contentRange()) {
      const core::Result<MediaContentRange> grown =
          MediaContentRange::create(floorOf(range->startUs()), ceilOf(std::clamp<std::int64_t>(range->endUs(), 0, durationUs)));
      if (grown.isFailure()) co_return editFailure<MediaSourceBundle>(grown.exceptionOrNull());
      selection = grown.dataOrThrow();
    }
    retained = MediaContentRange::retained(durationUs, snapped, selection);
    if (retained.isFailure()) co_return editFailure<MediaSourceBundle>(retained.exceptionOrNull());
  }
  const QList<MediaContentRange> segments = retained.dataOrThrow();

  // Captions alone can be given up: they are dropped and the edit goes on as a plain cut. Chapters
  // and a split are part of the requested result, so with them the edit fails.
  if (segments.size() > kEditMaxMappedSegments && mapped) {
    if (!chaptersRequested && !split) {
      core::appLogger.warning(QStringLiteral("Subtitles dropped: %1 retained segments exceed the caption mapping limit")
                                  .arg(segments.size()));
      captions.clear();
      mapped = false;
      trim = false;
    } else {
      co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Content timeline exceeds the supported segment limit"));
    }
  }
  // True in both cases in which times in the edited file are later set against times in the
  // source. The cut is told so.
  const bool preserve = mapped || trim;

  // The reserver meant for edits is preferred and the general one is the fallback. Without either,
  // no space is reserved.
  const MediaOutputSpaceReserver& reserve = options_.reserveEditSpace ? options_.reserveEditSpace : options_.reserveOutputSpace;
  if (reserve) {
    const bool selectsAudio = std::any_of(selected.begin(), selected.end(),
                                          [](const EditSelected& s) { return s.track.type == MediaTrackType::audio; });
    const QString container = request.audioOnly ? request.container : sourceFile.suffix().toLower();
    // This plan serves only to size the reservation. If it cannot be built, the edit goes on
    // without one. The call that frees the space is stored before cancellation is tested, so a
    // cancelled edit gives it back.
    const core::Result<MediaOutputPlan> sizing = MediaOutputPlan::build(
        {source}, container, selectsAudio, {.audioOnly = request.audioOnly, .playbackProfile = false});
    if (sizing.isSuccess()) state.releaseReservation = co_await reserve(sizing.dataOrThrow().withRemuxRequired());
    EDIT_CHECK_CANCELLED();
  }

  QTemporaryDir scratchDir(QDir(workspace).filePath(QStringLiteral(".media-output-edit-XXXXXX")));
  if (!scratchDir.isValid()) co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Could not create the edit folder"));
  // The folder holds the edited file that the returned bundle points to, so it must outlive this
  // function.
  scratchDir.setAutoRemove(false);
  const QString scratch = scratchDir.path();
  // The checkpoint learns of the folder before anything is written into it, and a failed
  // registration stops the edit.
  const core::Result<void> registered = co_await options_.checkpoint->registerScratch(scratch);
  if (registered.isFailure()) co_return editFailure<MediaSourceBundle>(registered.exceptionOrNull());
  // An audio request with a mapped timeline or a split goes into a Matroska audio file, so
  // "song.m4a" becomes "song.mka". Otherwise the source's own file name is kept.
  const QString outputName = (split || mapped) && request.audioOnly ? sourceFile.completeBaseName() + QStringLiteral(".mka")
                                                                    : sourceFile.fileName();
  const QString outputPath = QDir(scratch).filePath(outputName);
  const QString extension = QStringLiteral(".") + QFileInfo(outputName).suffix();

  QList<int> streamIndexes;
  for (const EditSelected& s : selected) streamIndexes.append(s.stream.index);
  QStringList parts;
  QList<MediaOutputSource> partProbes;
  for (int k = 0; k < segments.size(); ++k) {
    // A single span is written straight to the final name and needs no join. Several spans become
    // part-0000, part-0001 and so on with the output's extension.
    const QString target = segments.size() == 1
                               ? outputPath
                               : QDir(scratch).filePath(QStringLiteral("part-%1").arg(k, 4, 10, QLatin1Char('0')) + extension);
    const core::Result<QStringList> arguments = segments[k].arguments(sourcePath, target, streamIndexes, preserve);
    if (arguments.isFailure()) co_return editFailure<MediaSourceBundle>(arguments.exceptionOrNull());
    const core::Result<core::ProcessResult> cut = co_await runFfmpeg(arguments.dataOrThrow());
    EDIT_CHECK_CANCELLED();
    if (cut.isFailure()) co_return editFailure<MediaSourceBundle>(cut.exceptionOrNull());
    if (cut.dataOrThrow().exitCode != 0) {
      co_return editFailure<MediaSourceBundle>(mediaToolFailure(QStringLiteral("Content editing failed"), cut.dataOrThrow()));
    }
    parts.append(target);
    // A copied stream may begin and end elsewhere than requested, so the real start and length of
    // each part are measured. The part list and the timeline below are built from them.
    if (mapped) {
      core::Result<MediaOutputSource> part = co_await probe(target);
      if (part.isFailure()) co_return editFailure<MediaSourceBundle>(part.exceptionOrNull());
      const MediaOutputSource& partSource = part.dataOrThrow();
      // This test is what allows the later code to use the start and length of each part without
      // asking again.
      if (!editFinite(partSource.startTime) || !editFinite(partSource.presentationDuration())) {
        co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Retained segment timeline is unreadable"));
      }
      partProbes.append(partSource);
    }
  }
  if (parts.size() >= 2) {
    QByteArray list = "ffconcat version 1.0\n";
    for (int k = 0; k < parts.size(); ++k) {
      // Bare file names are enough because ffmpeg resolves them against the folder of the list,
      // and "-safe 1" would refuse absolute paths.
      list += "file '" + QFileInfo(parts[k]).fileName().toUtf8() + "'\n";
      // The stated duration fixes where the next part begins. It is the same measured length that
      // is added up for the timeline below, so the two must stay in step.
      if (mapped) list += "duration " + editSecondsText(*partProbes[k].presentationDuration()).toUtf8() + "\n";
    }
    const QString listPath = QDir(scratch).filePath(QStringLiteral("retained.ffconcat"));
    if (!editWriteText(listPath, list)) co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Could not write the part list"));
    QStringList join{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-n")};
    // A mapped timeline keeps its timestamps through the join, here and by switching off the shift
    // of negative times. Without mapping, the output is moved to start at zero. Source chapters
    // are left out in both cases, since their positions no longer fit.
    if (mapped) join << QStringLiteral("-copyts");
    join << QStringLiteral("-f") << QStringLiteral("concat") << QStringLiteral("-safe") << QStringLiteral("1")
         << QStringLiteral("-protocol_whitelist") << QStringLiteral("file") << QStringLiteral("-i") << listPath
         << QStringLiteral("-map") << QStringLiteral("0") << QStringLiteral("-map_metadata") << QStringLiteral("-1")
         << QStringLiteral("-map_chapters") << QStringLiteral("-1") << QStringLiteral("-c") << QStringLiteral("copy")
         << QStringLiteral("-avoid_negative_ts") << (mapped ? QStringLiteral("disabled") : QStringLiteral("make_zero"))
         << outputPath;
    const core::Result<core::ProcessResult> joined = co_await runFfmpeg(join);
    EDIT_CHECK_CANCELLED();
    if (joined.isFailure()) co_return editFailure<MediaSourceBundle>(joined.exceptionOrNull());
    if (joined.dataOrThrow().exitCode != 0) {
      co_return editFailure<MediaSourceBundle>(
          mediaToolFailure(QStringLiteral("Content concatenation failed"), joined.dataOrThrow()));
    }
  }

  core::Result<MediaOutputSource> edited = co_await probe(outputPath);
  if (edited.isFailure()) co_return editFailure<MediaSourceBundle>(edited.exceptionOrNull());
  const MediaOutputSource output = std::move(edited).dataOrThrow();
  QList<MediaOutputStream> outputStreams;
  for (const MediaOutputStream& stream : output.streams) {
    if (stream.isPrimaryMedia()) outputStreams.append(stream);
  }
  // A lost or extra stream shows as a different count. The equal count also makes the comparison
  // by position below valid.
  if (!output.duration || !std::isfinite(*output.duration) || *output.duration <= 0 || outputStreams.size() != selected.size()) {
    co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Invalid stream-copy edit output"));
  }
  // A stream copy must not alter codec, picture size, channels or sample rate. A difference means
  // that another stream was picked or the copy went wrong.
  for (int i = 0; i < selected.size(); ++i) {
    const MediaOutputStream& a = selected[i].stream;
    const MediaOutputStream& b = outputStreams[i];
    if (a.codecType != b.codecType || a.codecName != b.codecName || a.width != b.width || a.height != b.height ||
        a.channels != b.channels || a.sampleRate != b.sampleRate) {
      co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Content edit changed selected media"));
    }
  }

  // The edited timeline: where each kept span sits in the edited file.
  const QString outputAssetName = editRelativeName(workspace, outputPath);
  QList<SubtitleTimelineSegment> pieces;
  if (mapped) {
    const std::optional<double> sourceStart = editFinite(source.startTime);
    const std::optional<double> outputStart = editFinite(output.startTime);
    if (!sourceStart || !outputStart) co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Edited timeline origin is unreadable"));
    double total = 0;
    // Ties each span of the source to its place in the output. With all start times at 0, keeping
    // 0 to 2 s and 6 to 10 s gives a second part with an offset of 6 s and a base of 2 s, so
    // source time 6 to 10 s plays at 2 to 6 s.
    for (int k = 0; k < segments.size(); ++k) {
      const MediaOutputSource& part = partProbes[k];
      const std::int64_t partOffset = mediaMicrosecondsFromSeconds(std::max(0.0, *part.startTime - *sourceStart));
      // The window is the overlap of what was requested and what the part really holds. If the
      // part begins before the requested time, the difference goes into the output position below:
      // a part from 5.5 s for a span from 6 s puts the window half a second after its base.
      const std::int64_t windowStart = std::max(segments[k].startUs(), partOffset);
      const std::int64_t windowEnd =
          std::min(segments[k].endUs(), partOffset + mediaMicrosecondsFromSeconds(*part.presentationDuration()));
      // A single part is the output itself, so its base is 0. With several, the base is the length
      // of all earlier parts, less the output's own start.
      const std::int64_t base = segments.size() == 1 ? 0 : mediaMicrosecondsFromSeconds(total - *outputStart);
      core::Result<MediaSubtitleWindow> window = MediaSubtitleWindow::create(windowStart, windowEnd);
      if (window.isFailure()) co_return editFailure<MediaSourceBundle>(window.exceptionOrNull());
      pieces.append({base + windowStart - partOffset, window.dataOrThrow()});
      total += *part.presentationDuration();
    }
  }
  std::optional<MediaSubtitleWindow> window;
  if (trim) {
    const QString outputExtension = QFileInfo(outputName).suffix().toLower();
    const std::optional<double> sourceStart = editFinite(source.startTime);
    const std::optional<double> outputStart = editFinite(output.startTime);
    // For other extensions no window is set. A split then fails below, and captions are not
    // carried over.
    if ((outputExtension == QLatin1String("mp4") || outputExtension == QLatin1String("mkv") ||
         outputExtension == QLatin1String("webm") || outputExtension == QLatin1String("mka")) &&
        sourceStart && outputStart) {
      // Where the output really begins on the source's timeline. For a range of 5 to 10 s whose
      // copy starts at 4.9 s, the window is 4.9 to 10 s.
      const std::int64_t offset = mediaMicrosecondsFromSeconds(std::max(0.0, *outputStart - *sourceStart));
      if (offset < segments.first().endUs()) {
        core::Result<MediaSubtitleWindow> trimmed = MediaSubtitleWindow::create(offset, segments.first().endUs());
        if (trimmed.isFailure()) co_return editFailure<MediaSourceBundle>(trimmed.exceptionOrNull());
        window = trimmed.dataOrThrow();
      }
    }
  } else if (mapped && split) {
    // After mapping, captions and chapters already run on the edited timeline, so the window for
    // the split is the whole file from 0.
    const std::optional<double> length = editFinite(output.presentationDuration());
    if (!length) co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Edited chapter timeline could not be resolved"));
    core::Result<MediaSubtitleWindow> whole = MediaSubtitleWindow::create(0, mediaMicrosecondsFromSeconds(*length));
    if (whole.isFailure()) co_return editFailure<MediaSourceBundle>(whole.exceptionOrNull());
    window = whole.dataOrThrow();
  }
  // From here on a split can rely on the window being set, which the call to
  // splitEditedCollection() does.
  if (split && !window) co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Edited chapter timeline could not be resolved"));

  // Captions clipped to the new timeline now, or left for the output run to clip to its window.
  const bool sidecar = request.subtitleDelivery == MediaSubtitleDelivery::sidecar;
  QList<MediaSourceAsset> clipped;
  if (!captions.isEmpty() && (sidecar || mapped)) {
    if (!window && pieces.isEmpty()) {
      core::appLogger.warning(QStringLiteral("Subtitles dropped: no edited timeline for %1 caption file(s)").arg(captions.size()));
    } else {
      const QString folder = QDir(scratch).filePath(QStringLiteral("subtitles"));
      QDir().mkpath(folder);
      for (const MediaSourceAsset& caption : captions) {
        const QString path = editWorkspacePath(workspace, caption.name);
        const QString captionExtension = QFileInfo(path).suffix().toLower();
        // Only separate caption files are converted: srt, vtt and ass stay as they are and other
        // formats become srt. "talk.ttml" gives "talk.ttml.srt", which keeps the old name in full
        // so that two captions differing just in extension do not collide.
        const bool convert = !sidecar ? false
                                      : captionExtension != QLatin1String("srt") && captionExtension != QLatin1String("vtt") &&
                                            captionExtension != QLatin1String("ass");
        const QString format = convert ? QStringLiteral("srt") : captionExtension;
        const QString target = QDir(folder).filePath(QFileInfo(path).fileName() + (convert ? QStringLiteral(".srt") : QString()));
        core::Result<SubtitleTimeBase> timeBase = co_await readSubtitleTimeBase(ffprobePath_, path);
        EDIT_CHECK_CANCELLED();
        // An unreadable time base is passed on as a failure of the arguments, so both problems
        // share the handling below.
        core::Result<QStringList> arguments = timeBase.isFailure()
                                                  ? core::Result<QStringList>::failure(timeBase.exceptionOrNull())
                                                  : (mapped ? MediaSubtitleWindow::piecewiseArguments(path, target, pieces, format,
                                                                                                      timeBase.dataOrThrow())
                                                            : window->arguments(path, target, format, timeBase.dataOrThrow()));
        if (arguments.isFailure()) {
          const auto* argument = dynamic_cast<const database::ArgumentError*>(arguments.exceptionOrNull().get());
          // An argument error or an unreadable time base costs this one caption. Other errors end
          // the edit.
          if (!argument && timeBase.isSuccess()) co_return editFailure<MediaSourceBundle>(arguments.exceptionOrNull());
          core::appLogger.warning(QStringLiteral("Subtitle dropped: it cannot be clipped to the edit (") +
                                  (argument ? argument->message() : arguments.exceptionOrNull()->toString()) +
                                  QLatin1Char(')'));
          continue;
        }
        const core::Result<core::ProcessResult> run = co_await runFfmpeg(arguments.dataOrThrow());
        EDIT_CHECK_CANCELLED();
        if (run.isFailure()) co_return editFailure<MediaSourceBundle>(run.exceptionOrNull());
        // A failed clip also costs only this caption, and the warning is written for separate
        // caption files.
        if (run.dataOrThrow().exitCode != 0) {
          if (sidecar) {
            core::appLogger.warning(
                QStringLiteral("Subtitle dropped: clipping it to the edit failed (exit %1)").arg(run.dataOrThrow().exitCode));
          }
          continue;
        }
        // A caption with no text inside the kept spans can come out empty. One newline gives it a
        // size of 1, so the asset below is not created with size 0.
        if (QFileInfo(target).size() == 0) editWriteText(target, "\n");
        core::Result<MediaSourceAsset> asset =
            MediaSourceAsset::create(editRelativeName(workspace, target), MediaAssetRole::subtitle, QFileInfo(target).size());
        if (asset.isFailure()) co_return editFailure<MediaSourceBundle>(asset.exceptionOrNull());
        clipped.append(asset.dataOrThrow());
      }
    }
  }

  // Chapters on the edited timeline.
  QList<MediaOutputChapter> chapters;
  // The start comes from the first piece a chapter touches and the end from the last one, so
  // removed time inside it disappears. With source 0 to 2 s at output 0 and 6 to 10 s at output 2,
  // a chapter from 1 to 8 s becomes 1 to 4 s.
  if (mapped) {
    for (const MediaOutputChapter& chapter : bundle.chapters()) {
      std::optional<double> start;
      std::optional<double> end;
      for (const SubtitleTimelineSegment& piece : pieces) {
        const double ws = static_cast<double>(piece.window.startUs()) / 1e6;
        const double we = static_cast<double>(piece.window.endUs()) / 1e6;
        const double o = static_cast<double>(piece.outputStartUs) / 1e6;
        const double cs = std::clamp(chapter.start, ws, we);
        const double ce = std::clamp(chapter.end, ws, we);
        // A chapter outside the piece is clamped to the same edge twice and has no length there.
        // One that lies wholly in removed time touches no piece and is dropped.
        if (cs >= ce) continue;
        if (!start) start = cs - ws + o;
        end = ce - ws + o;
      }
      if (start && end && *start < *end) chapters.append({*start, *end, chapter.title});
    }
  } else if (window) {
    const MediaContentRange& only = segments.first();
    const double high = static_cast<double>(only.endUs()) / 1e6;
    // The lower limit is the later of the requested start and the window's start, held within the
    // end so that the clamps below get a valid range.
    const double low = std::clamp(static_cast<double>(only.startUs()) / 1e6, static_cast<double>(window->startUs()) / 1e6, high);
    const double origin = static_cast<double>(window->startUs()) / 1e6;
    for (const MediaOutputChapter& chapter : bundle.chapters()) {
      const double s = std::clamp(chapter.start, low, high);
      const double e = std::clamp(chapter.end, low, high);
      // Times are counted from the window's start, not from the requested one. With a window from
      // 4.9 s and a range of 5 to 10 s, a chapter from 3 to 7 s is cut to 5 to 7 s and becomes 0.1
      // to 2.1 s.
      if (s < e) chapters.append({s - origin, e - origin, chapter.title});
    }
  }

  // The edited bundle.
  MediaSourceBundleFields fields;
  fields.layout = MediaSourceLayout::merged;
  fields.schemaVersion = bundle.schemaVersion();
  fields.request = request;
  fields.tags = bundle.tags();
  core::Result<MediaSourceAsset> editedAsset = MediaSourceAsset::create(outputAssetName, MediaAssetRole::media,
                                                                        QFileInfo(outputPath).size(), output.duration);
  if (editedAsset.isFailure()) co_return editFailure<MediaSourceBundle>(editedAsset.exceptionOrNull());
  // The edited file must come first, because splitEditedCollection() takes the first asset as the
  // media to split.
  fields.assets.append(editedAsset.dataOrThrow());
  for (const MediaSourceAsset& asset : bundle.assets()) {
    if (asset.role == MediaAssetRole::cover) fields.assets.append(asset);
  }
  // Captions already clipped replace the originals. In the trim case with embedded captions the
  // originals go along and are clipped later by the window set below. Without a window they are
  // left out.
  if (sidecar || mapped) {
    fields.assets.append(clipped);
  } else if (window) {
    fields.assets.append(captions);
  }
  // The copy may number streams anew, so a track that was index 3 in the source can be index 1
  // now. The index is taken from the output stream at the same position.
  for (int i = 0; i < selected.size(); ++i) {
    MediaSelectedTrack track = selected[i].track;
    track.asset = outputAssetName;
    track.index = outputStreams[i].index;
    fields.tracks.append(track);
  }
  // A window is attached only for captions that are to be embedded. In the mapped case that also
  // requires a split, since no window is set there otherwise.
  if (window && ((mapped && !clipped.isEmpty() && !sidecar) || (!mapped && !captions.isEmpty() && !sidecar))) {
    fields.subtitleWindows.emplace_back(outputAssetName, *window);
  }
  fields.chapters = chapters;
  core::Result<MediaSourceBundle> editedBundle = MediaSourceBundle::build(std::move(fields));
  if (editedBundle.isFailure()) co_return editFailure<MediaSourceBundle>(editedBundle.exceptionOrNull());
  if (split) {
    // The origin must belong to the same timeline as the window. After mapping that is the edited
    // file's own start; with a trimmed range the window is in source time, so the source's start
    // is used.
    const std::optional<double> origin = mapped ? editFinite(output.startTime) : editFinite(source.startTime);
    core::Result<MediaSourceBundle> collection = co_await splitEditedCollection(
        editedBundle.dataOrThrow(), workspace, scratch, *window, outputStreams, origin.value_or(0));
    if (collection.isFailure()) co_return collection;
    editedBundle = std::move(collection);
  }

  // The order matters: the writers are confirmed as stopped before the bundle is recorded, so the
  // record describes finished files, and processing begins after the record exists. A cancellation
  // in between returns a failure but leaves the record in place.
  const core::Result<void> stopped = co_await options_.checkpoint->confirmWritersStopped();
  if (stopped.isFailure()) co_return editFailure<MediaSourceBundle>(stopped.exceptionOrNull());
  const core::Result<void> recorded = co_await options_.checkpoint->recordEditedBundle(editedBundle.dataOrThrow());
  if (recorded.isFailure()) co_return editFailure<MediaSourceBundle>(recorded.exceptionOrNull());
  EDIT_CHECK_CANCELLED();
  const core::Result<void> begun = co_await options_.checkpoint->beginProcessing();
  if (begun.isFailure()) co_return editFailure<MediaSourceBundle>(begun.exceptionOrNull());
  co_return editedBundle;
#undef EDIT_CHECK_CANCELLED
}


// Lets yt-dlp split the edited file at its chapters and accepts the result only if manifest,
// folder content, times, titles and streams all agree with what was asked for. The new bundle
// holds the edited file and one media file per chapter.
QCoro::Task<core::Result<MediaSourceBundle>> MediaOutputService::splitEditedCollection(
    MediaSourceBundle edited, QString workspace, QString scratch, MediaSubtitleWindow window,
    QList<MediaOutputStream> editedStreams, double origin) {
  using Outcome = core::Result<MediaSourceBundle>;
  const QList<MediaOutputChapter>& chapters = edited.chapters();
  // The edited file takes one of the 32 places, which leaves 31 for chapters.
  if (chapters.size() > 31) co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Chapter handoff exceeds 32 media files"));
  MediaSourceBundleFields fields;
  fields.layout = MediaSourceLayout::independent;
  fields.schemaVersion = edited.schemaVersion();
  fields.request = edited.request();
  fields.tags = edited.tags();
  // Without chapters nothing is split: the contents are carried over as they are and only the
  // layout changes.
  if (chapters.isEmpty()) {
    fields.assets = edited.assets();
    fields.tracks = edited.tracks();
    fields.subtitleWindows = edited.subtitleWindows();
    co_return MediaSourceBundle::build(std::move(fields));
  }
  if (!options_.ytdlp) co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Local chapter splitter is unavailable"));

  const QString editedPath = editWorkspacePath(workspace, edited.assets().first().name);
  const QString chaptersDir = QDir(scratch).filePath(QStringLiteral("chapters"));
  const QString infoPath = QDir(scratch).filePath(QStringLiteral("split-info.json"));
  const QString manifestPath = QDir(scratch).filePath(QStringLiteral("split-files.ndjson"));
  QDir().mkpath(chaptersDir);
  const QFileInfo editedFile(editedPath);
  const std::string url = QUrl::fromLocalFile(editedFile.absoluteFilePath()).toString(QUrl::FullyEncoded).toStdString();
  // Just enough information for yt-dlp to treat the local file as an item it has already looked
  // up, so that it needs no extraction step.
  nlohmann::ordered_json info;
  info["id"] = "edited";
  info["title"] = editedFile.completeBaseName().toStdString();
  info["ext"] = editedFile.suffix().toStdString();
  info["url"] = url;
  info["webpage_url"] = url;
  info["extractor"] = "generic";
  info["extractor_key"] = "Generic";
  info["duration"] = static_cast<double>(window.endUs() - window.startUs()) / 1e6;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const MediaOutputChapter& chapter : chapters) {
    list.push_back({{"start_time", chapter.start},
                    {"end_time", chapter.end},
                    {"title", chapter.title.value_or(QStringLiteral("Chapter")).toStdString()}});
  }
  info["chapters"] = list;
  if (!editWriteText(infoPath, QByteArray::fromStdString(info.dump()))) {
    co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Could not write the chapter information"));
  }
  QString ffmpegFolder = QFileInfo(ffmpegPath_).absolutePath();
  // A bare name such as "ffmpeg" has no folder of its own, so it is looked up in the search path
  // to find the folder that yt-dlp is told about.
  if (!ffmpegPath_.contains(QLatin1Char('/'))) {
    const QString found = QStandardPaths::findExecutable(ffmpegPath_);
    if (!found.isEmpty()) ffmpegFolder = QFileInfo(found).absolutePath();
  }
  // Output names are templates for yt-dlp, in which a percent sign starts a field. Doubling keeps
  // it literal: "50%.mkv" is passed as "50%%.mkv".
  const auto template_ = [](QString path) { return path.replace(QLatin1Char('%'), QStringLiteral("%%")); };
  // User settings are ignored so that they cannot change the result. The main output name is the
  // edited file itself, which with --no-overwrites serves as the finished download. Timestamps are
  // kept as they are, because the caption windows below are derived from the start time of each
  // chapter file.
  const QStringList arguments{QStringLiteral("--ignore-config"), QStringLiteral("--no-cache-dir"), QStringLiteral("--enable-file-urls"),
                              QStringLiteral("--no-simulate"), QStringLiteral("--no-overwrites"), QStringLiteral("--fixup"),
                              QStringLiteral("never"), QStringLiteral("--load-info-json"), infoPath,
                              QStringLiteral("--ffmpeg-location"), ffmpegFolder, QStringLiteral("--split-chapters"),
                              QStringLiteral("--no-force-keyframes-at-cuts"), QStringLiteral("--postprocessor-args"),
                              QStringLiteral("SplitChapters+ffmpeg_i:-copyts"), QStringLiteral("--postprocessor-args"),
                              QStringLiteral("SplitChapters+ffmpeg_o:-avoid_negative_ts disabled"), QStringLiteral("-o"),
                              template_(editedPath), QStringLiteral("-o"),
                              QStringLiteral("chapter:") + template_(chaptersDir) +
                                  QStringLiteral("/chapter-%(section_number)03d - %(section_title)s.%(ext)s"),
                              QStringLiteral("--print-to-file"), QStringLiteral("after_move:%(chapters)j"), manifestPath};
  core::TimedRunOptions run;
  run.cancellation = cancellation_;
  const core::Result<core::ProcessResult> splitRun =
      co_await core::ProcessHelper::runDirectWithTimeout(*options_.ytdlp, arguments, options_.processTimeout, std::move(run));
  if (const core::Result<void> check = checkCancellation(); check.isFailure()) co_return editFailure<MediaSourceBundle>(check.exceptionOrNull());
  if (splitRun.isFailure()) co_return editFailure<MediaSourceBundle>(splitRun.exceptionOrNull());
  if (splitRun.dataOrThrow().exitCode != 0) {
    co_return editFailure<MediaSourceBundle>(mediaToolFailure(QStringLiteral("Local chapter splitting failed"), splitRun.dataOrThrow()));
  }

  QFile manifest(manifestPath);
  // The size is tested before reading, so an oversized manifest is not loaded into memory. Exactly
  // 1 MiB is still accepted.
  if (!QFileInfo(manifestPath).isFile() || manifest.size() > 1048576 || !manifest.open(QIODevice::ReadOnly)) {
    co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Local chapter manifest is missing or too large"));
  }
  const QList<QByteArray> lines = manifest.readAll().split('\n');
  // yt-dlp appends to this file, so the last line that is not empty is the one that counts.
  QByteArray last;
  for (const QByteArray& line : lines) {
    if (!line.isEmpty()) last = line;
  }
  if (last.isEmpty()) co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Local chapter manifest is empty"));
  const nlohmann::json entries = core::readOutsideJson(last.toStdString());
  const auto differs = [] { return editStateFailure<MediaSourceBundle>(QStringLiteral("Local chapter set differs from edited metadata")); };
  if (!entries.is_array()) co_return differs();
  const auto finiteNumber = [](const nlohmann::json& entry, const char* key) -> std::optional<double> {
    if (!entry.is_object() || !entry.contains(key) || !entry[key].is_number()) return std::nullopt;
    const double value = entry[key].get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
  };
  // Allows one microsecond of difference, as the times pass through JSON text and back. A missing
  // value does not match.
  const auto near = [](std::optional<double> value, double expected) { return value && std::abs(*value - expected) <= 0.000001; };
  // If the first chapter starts after 0, yt-dlp adds an entry for the time before it. Chapters at
  // 5 to 10 and 10 to 20 s then come back as three entries, the first from 0 to 5 s. Such an entry
  // is accepted only with exactly these times.
  const bool gap = static_cast<qsizetype>(entries.size()) == chapters.size() + 1 && entries[0].is_object() &&
                   chapters.first().start > 0 && near(finiteNumber(entries[0], "start_time"), 0) &&
                   near(finiteNumber(entries[0], "end_time"), chapters.first().start);
  if (static_cast<qsizetype>(entries.size()) != chapters.size() + (gap ? 1 : 0)) co_return differs();

  // The edited file stays first and the chapter files follow in chapter order.
  fields.assets = {edited.assets().first()};
  fields.tracks = edited.tracks();
  fields.chapters = chapters;
  fields.subtitleWindows = edited.subtitleWindows();
  QSet<QString> expected;
  // The trailing slash makes the prefix test stop at the folder's name, so a path in "chapters2"
  // does not match.
  const QString chaptersPrefix = QDir::cleanPath(QFileInfo(chaptersDir).absoluteFilePath()) + QLatin1Char('/');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const nlohmann::json& entry = entries[i];
    if (!entry.is_object() || !entry.contains("filepath") || !entry["filepath"].is_string()) {
      co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Local chapter output is missing"));
    }
    const QString raw = QString::fromStdString(entry["filepath"].get<std::string>());
    const QString path = QDir::cleanPath(raw);
    const QFileInfo file(path);
    // Each path must be absolute, lie inside the chapter folder, occur once and name a regular
    // file. Comparing it with the canonical path also refuses files reached through a linked
    // folder.
    if (!QDir::isAbsolutePath(raw) || !path.startsWith(chaptersPrefix) || expected.contains(path) || file.isSymLink() ||
        !file.isFile() || file.canonicalFilePath() != path) {
      co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Invalid local chapter output"));
    }
    expected.insert(path);
    // The file for the time before the first chapter is noted as expected, so the folder
    // comparison below adds up, but it does not become part of the bundle.
    if (gap && i == 0) continue;
    // With such a leading entry, manifest entry 1 belongs to chapter 0.
    const MediaOutputChapter& chapter = chapters[static_cast<qsizetype>(i) - (gap ? 1 : 0)];
    const bool titleMatches = entry.contains("title") && entry["title"].is_string() &&
                              QString::fromStdString(entry["title"].get<std::string>()) ==
                                  chapter.title.value_or(QStringLiteral("Chapter"));
    if (!near(finiteNumber(entry, "start_time"), chapter.start) || !near(finiteNumber(entry, "end_time"), chapter.end) ||
        !titleMatches) {
      co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Local chapter timeline differs from frozen intent"));
    }
    core::Result<MediaOutputSource> probed = co_await probe(path);
    if (probed.isFailure()) co_return editFailure<MediaSourceBundle>(probed.exceptionOrNull());
    const MediaOutputSource& part = probed.dataOrThrow();
    QList<MediaOutputStream> primary;
    for (const MediaOutputStream& stream : part.streams) {
      if (stream.isPrimaryMedia()) primary.append(stream);
    }
    const QList<MediaSelectedTrack>& tracks = edited.tracks();
    // Each chapter file must hold as many streams as there are selected tracks, with the types in
    // the same order. The comparison by position below depends on that.
    bool complete = primary.size() == tracks.size();
    for (int k = 0; complete && k < primary.size(); ++k) complete = primary[k].codecType == toName(tracks[k].type);
    if (!complete) co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Local chapter is missing selected media"));
    for (int k = 0; k < primary.size(); ++k) {
      const MediaOutputStream& a = primary[k];
      const MediaOutputStream& b = editedStreams.value(k);
      if (a.codecName != b.codecName || a.width != b.width || a.height != b.height || a.channels != b.channels ||
          a.sampleRate != b.sampleRate) {
        co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Local chapter changed selected media"));
      }
    }
    const QString name = editRelativeName(workspace, path);
    core::Result<MediaSourceAsset> asset = MediaSourceAsset::create(name, MediaAssetRole::media, file.size());
    if (asset.isFailure()) co_return editFailure<MediaSourceBundle>(asset.exceptionOrNull());
    fields.assets.append(asset.dataOrThrow());
    for (const MediaOutputStream& stream : primary) {
      // The identifier joins file name, type and index, as in "a/ch.mkv:video:0", so the same
      // stream index in two chapter files gives different identifiers.
      fields.tracks.append({name, stream.index,
                            stream.codecType == QLatin1String("video") ? MediaTrackType::video : MediaTrackType::audio,
                            name + QLatin1Char(':') + stream.codecType + QLatin1Char(':') + QString::number(stream.index),
                            stream.language});
    }
    if (!edited.subtitleWindows().empty() && editFinite(part.startTime)) {
      // The window starts where the file really starts, which may be earlier than the chapter
      // because a copied video begins at a keyframe. With origin and window start at 0, a file
      // starting at 4.9 s for a chapter ending at 10 s gets 4.9 to 10 s.
      const std::int64_t start = mediaMicrosecondsFromSeconds(std::max(0.0, *part.startTime - origin));
      const std::int64_t end = window.startUs() + mediaMicrosecondsFromSeconds(chapter.end);
      // A window that is empty or runs past the edited file is not attached; the chapter file
      // itself is kept.
      if (start < end && end <= window.endUs()) {
        core::Result<MediaSubtitleWindow> chapterWindow = MediaSubtitleWindow::create(start, end);
        if (chapterWindow.isSuccess()) fields.subtitleWindows.emplace_back(name, chapterWindow.dataOrThrow());
      }
    }
  }
  // The folder must hold exactly the files named in the manifest. Hidden and system entries are
  // listed as well, so a leftover partial file makes the split fail instead of going unnoticed.
  const QStringList present =
      QDir(chaptersDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  bool same = present.size() == expected.size();
  for (const QString& entry : present) same = same && expected.contains(QDir::cleanPath(chaptersPrefix + entry));
  if (!same) co_return editStateFailure<MediaSourceBundle>(QStringLiteral("Local chapter files differ from the manifest"));
  // The first asset, the edited file, is already in the list, so only the captions and covers
  // after it are added.
  for (const MediaSourceAsset& asset : edited.assets().mid(1)) fields.assets.append(asset);
  Outcome collection = MediaSourceBundle::build(std::move(fields));
  co_return collection;
}

}  // namespace app::media_output
