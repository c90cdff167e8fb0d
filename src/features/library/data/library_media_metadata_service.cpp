/*
 * Reads the technical facts of a media file by running ffprobe and turning its JSON into a
 * LibraryMediaMetadata. A read by item id takes the file's status on a worker thread, answers from
 * the library_media_metadata row when path, size and modification time still match, and otherwise
 * probes and stores the outcome; probeFile takes the same steps without the table. A missing file,
 * a missing tool or a bad probe run comes back as a successful result with an error text, while an
 * unreadable file status or a database error is a failure. The runner at the end starts the
 * process, collects its events into shared state and gives up on time or size.
 */
#include "features/library/data/library_media_metadata_service.h"

#include "core/database/app_database.h"
#include "core/files/file_system_exception.h"
#include "core/process/contained_process_runner.h"
#include "core/process/signal_wait.h"
#include "core/tools/binary_manager.h"
#include "features/library/public/domain/collection_policies.h"
#include "features/library/public/domain/library_collection.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrent>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtCore/QUuid>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace app::library {

using core::Result;
using database::SqlValue;
using ProbeJson = nlohmann::json;

namespace {

// Entries are lower case and keep their dot because they are compared with what probeExtension
// returns; "mp3" or ".MP3" here would not match anything.
const QStringList& probeAudioExtensions() {
  static const QStringList values{".aac", ".flac", ".m4a", ".mp3", ".ogg", ".opus", ".wav", ".wma"};
  return values;
}
const QStringList& probeImageExtensions() {
  static const QStringList values{".bmp", ".gif", ".jpeg", ".jpg", ".png", ".webp"};
  return values;
}

// ".mp4" from "clip.MP4"; empty without a dot.
QString probeExtension(const QString& filePath) {
  // Only the last path part is searched, so a dot in a folder name does not count: "/a.b/clip"
  // gives an empty extension and "x.tar.gz" gives ".gz".
  const QString name = QFileInfo(filePath).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return {};
  return name.mid(dot).toLower();
}

// The defaults describe a file that is not there. Size and modification time together serve as the
// cache's test for an unchanged file.
struct ProbedFileStatus {
  bool exists = false;
  qint64 size = 0;
  qint64 modifiedMillis = 0;
};

// Follows symbolic links, so the numbers are those of the target. It blocks on the disk, which is
// why its callers run it through QtConcurrent.
Result<ProbedFileStatus> probedFileStatus(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
    // errno is copied at once, since later calls may overwrite it.
    const int error = errno;
    // A missing file or a missing folder on the way is an ordinary answer, exists = false; other
    // errors, such as a denied permission, are failures, so they are not mistaken for an absent
    // file.
    if (error == ENOENT || error == ENOTDIR) return Result<ProbedFileStatus>::success(ProbedFileStatus{});
    return Result<ProbedFileStatus>::failure(
        core::FileSystemException(QStringLiteral("Cannot read file status"), path, core::OsError::fromErrno(error)));
  }
  // Whole milliseconds, any fraction dropped toward the past (tv_nsec is never negative).
  const qint64 millis = static_cast<qint64>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
  return Result<ProbedFileStatus>::success(ProbedFileStatus{true, static_cast<qint64>(info.st_size), millis});
}

std::optional<double> probeDecimal(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The value's text: a string's content, any other value as JSON writes it; nothing for null.
std::optional<QString> probeValueText(const ProbeJson* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_string()) return QString::fromStdString(value->get<std::string>());
  return QString::fromStdString(value->dump());
}

// The pointer leads into the given object and is valid only as long as that object lives
// unchanged. A member that is present but null gives a pointer to a JSON null, not nullptr, so the
// value readers check for both.
const ProbeJson* jsonMember(const ProbeJson& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Takes an integer written as a JSON number or as a string, since ffprobe writes width as 1920 but
// bit_rate as "128000". Text that is not a whole number, such as "N/A" or "12.5", gives nothing.
std::optional<qint64> probeInteger(const ProbeJson* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_integer()) {
    // The JSON library holds non-negative integers as unsigned, so a value above
    // 9223372036854775807 has to be refused before the conversion to qint64 would turn it into a
    // different number.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())) {
      return std::nullopt;
    }
    return value->get<qint64>();
  }
  const std::optional<QString> text = probeValueText(value);
  if (!text) return std::nullopt;
  bool ok = false;
  const qint64 parsed = text->trimmed().toLongLong(&ok);
  return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

// Blank text counts as absent, so a codec name is either missing or has visible characters.
std::optional<QString> probeText(const ProbeJson* value) {
  std::optional<QString> text = probeValueText(value);
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// Reads a fraction or a plain number: "30000/1001" gives about 29.97 and "25" gives 25. "0/0"
// gives nothing because of the zero denominator, and so does text with more than one slash, which
// fails as a plain number.
std::optional<double> probeRate(const ProbeJson* value) {
  const std::optional<QString> text = probeValueText(value);
  if (!text) return std::nullopt;
  const QStringList parts = text->split(QLatin1Char('/'));
  if (parts.size() == 2) {
    const std::optional<double> numerator = probeDecimal(parts.at(0));
    const std::optional<double> denominator = probeDecimal(parts.at(1));
    if (!numerator || !denominator || *denominator == 0) return std::nullopt;
    const double rate = *numerator / *denominator;
    return std::isfinite(rate) ? std::optional<double>(rate) : std::nullopt;
  }
  return probeDecimal(*text);
}

// Turns seconds into whole milliseconds: "12.3456" becomes 12345.6 and then 12346. The range check
// comes before the cast because casting a double that does not fit a qint64 is undefined.
std::optional<qint64> probeDurationMillis(const ProbeJson* value) {
  const std::optional<QString> text = probeValueText(value);
  if (!text) return std::nullopt;
  const std::optional<double> seconds = probeDecimal(*text);
  if (!seconds) return std::nullopt;
  const double millis = std::round(*seconds * 1000.0);  // halves away from zero
  // Beyond what a row can hold is as unreadable as no number at all.
  if (!(std::fabs(millis) < 9.0e18)) return std::nullopt;
  return static_cast<qint64>(millis);
}

// Carries the media type even though nothing was probed, as that needs only the file name; the
// container, sizes, codecs and other measured values stay empty.
LibraryMediaMetadata probeErrorResult(const QString& mediaItemId, const QString& filePath, const char* text,
                                 const QDateTime& now) {
  LibraryMediaMetadata result;
  result.mediaItemId = mediaItemId;
  result.mediaType = LibraryMediaMetadataService::mediaTypeOf(filePath);
  result.probeError = QString::fromUtf8(text);
  result.probedAt = now;
  return result;
}

// This order is a contract: read() fetches the columns by index, from 0 for normalized_path to 13
// for probed_at, and binds the insert's values in the same order after media_item_id. A new column
// also needs a placeholder, a bound value and an assignment in the conflict clause.
QString probeCacheColumns() {
  return QStringLiteral(
      "normalized_path, size_bytes, modified_millis, media_type, container, width, height, duration_millis, "
      "frame_rate, video_codec, audio_codec, bitrate, probe_error, probed_at");
}

// A NULL column stays "unknown" and does not become an empty text or a zero.
std::optional<QString> probeCachedText(const SqlValue& value) { return value.isNull() ? std::nullopt : value.toText(); }
std::optional<qint64> probeCachedInteger(const SqlValue& value) {
  return value.isNull() ? std::nullopt : value.toInteger();
}

bool isProbeProgram(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() && info.isExecutable();
}

}  // namespace

std::optional<QString> LibraryMediaMetadata::resolution() const {
  if (!width || !height) return std::nullopt;
  return QStringLiteral("%1 x %2").arg(*width).arg(*height);
}

// A missing clock is filled in here, so the other methods call it unchecked. The runner has no
// such default and must be set by whoever builds the options, as calling an empty std::function
// throws; ffmpegPath may be left empty.
LibraryMediaMetadataService::LibraryMediaMetadataService(database::AppDatabase& db, LibraryMediaMetadataOptions options)
    : db_(db), options_(std::move(options)) {
  if (!options_.clock) options_.clock = [] { return QDateTime::currentDateTime(); };
}

LibraryMediaMetadataOptions LibraryMediaMetadataService::appOptions(
    core::BinaryManager& tools, const core::ContainedProcessSettings& processSettings) {
  LibraryMediaMetadataOptions options;
  // The options can outlive the tool manager. Once it is destroyed the QPointer reads as null and
  // the lookup gives nothing, which leaves findProbe with the system candidates.
  QPointer<core::BinaryManager> manager(&tools);
  options.ffmpegPath = [manager]() -> QCoro::Task<std::optional<QString>> {
    if (!manager) co_return std::nullopt;
    co_return co_await manager->getBinaryPath(core::BinaryType::ffmpeg);
  };
  options.runner = containedMediaProbeRunner(processSettings);
  return options;
}

// Goes by the name alone and never opens the file. An unknown or missing extension counts as
// video, so "clip" and "clip.xyz" both give "Video".
QString LibraryMediaMetadataService::mediaTypeOf(const QString& filePath) {
  const QString extension = probeExtension(filePath);
  if (probeAudioExtensions().contains(extension)) return QStringLiteral("Audio");
  if (probeImageExtensions().contains(extension)) return QStringLiteral("Image");
  return QStringLiteral("Video");
}

// The requested entries are the ones parseProbeOutput looks up; a fact that is not listed here
// will be absent from the JSON and read as unknown.
QStringList LibraryMediaMetadataService::probeArguments(const QString& filePath) {
  // The whitelist keeps a playlist disguised as a media file from reaching out to the network.
  return {QStringLiteral("-v"),
          QStringLiteral("error"),
          QStringLiteral("-protocol_whitelist"),
          QStringLiteral("file"),
          QStringLiteral("-show_entries"),
          QStringLiteral("format=format_name,duration,bit_rate:stream=codec_type,codec_name,width,height,r_frame_rate"),
          QStringLiteral("-of"),
          QStringLiteral("json"),
          filePath};
}

// ffprobe names a family of formats, so the extension picks the member: "mov,mp4,m4a,3gp,3g2,mj2"
// with ".mov" gives "MOV", and "matroska,webm" with ".webm" gives "WebM" but with ".mkv" falls
// back to the first name and gives "MKV". A label it has produced must pass through unchanged with
// the same extension, because read() applies it again to the stored container.
std::optional<QString> LibraryMediaMetadataService::containerLabel(const std::optional<QString>& formatName,
                                                                   const QString& extension) {
  if (!formatName) return std::nullopt;
  const QString trimmed = formatName->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  QStringList parts;
  for (const QString& part : trimmed.toLower().split(QLatin1Char(','))) {
    const QString clean = part.trimmed();
    if (!clean.isEmpty()) parts << clean;
  }
  if (parts.isEmpty()) return std::nullopt;

  QString candidate = extension.toLower();
  if (const qsizetype dot = candidate.indexOf(QLatin1Char('.')); dot >= 0) candidate.remove(dot, 1);
  const QString& first = parts.front();
  // These names tell how an image is read rather than what it is, so the extension is kept:
  // "image2" with ".jpg" gives "JPG".
  const bool special = first == QLatin1String("image2") || first.endsWith(QLatin1String("_pipe"));
  if (candidate.isEmpty() || (!parts.contains(candidate) && !special)) {
    // When the extension is not among the names, the mp4 family gives "MP4" for something like
    // ".bin", but m4v, m4b and f4v keep their own label although ffprobe does not list them.
    if (parts.contains(QStringLiteral("mp4"))) {
      if (candidate != QLatin1String("m4v") && candidate != QLatin1String("m4b") && candidate != QLatin1String("f4v")) {
        candidate = QStringLiteral("mp4");
      }
    } else {
      candidate = first;
    }
  }
  // Runs last, so it covers names that came from the extension as well as from ffprobe: "mpegts"
  // with ".m2ts" has become "mpegts" by now and gives "TS".
  if (candidate == QLatin1String("matroska")) return QStringLiteral("MKV");
  if (candidate == QLatin1String("webm")) return QStringLiteral("WebM");
  if (candidate == QLatin1String("mpegts")) return QStringLiteral("TS");
  return candidate.toUpper();
}

std::optional<LibraryMediaMetadata> LibraryMediaMetadataService::parseProbeOutput(const QString& output,
                                                                                  const QString& mediaItemId,
                                                                                  const QString& filePath,
                                                                                  const QDateTime& probedAt) {
  // With exceptions switched off, malformed text yields a discarded value instead of a throw. The
  // stream and format pointers taken below lead into root, so it has to stay in place until the
  // result is filled.
  const ProbeJson root = ProbeJson::parse(output.toStdString(), nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;

  static const ProbeJson kNoStreams = ProbeJson::array();
  static const ProbeJson kNoFormat = ProbeJson::object();
  const ProbeJson* streams = jsonMember(root, "streams");
  // A missing section is treated as empty, while one of the wrong type rejects the whole output.
  // "{}" therefore gives a result with only the id, media type and time, and without a probe
  // error.
  if (streams == nullptr) streams = &kNoStreams;
  const ProbeJson* format = jsonMember(root, "format");
  if (format == nullptr) format = &kNoFormat;
  if (!streams->is_array() || !format->is_object()) return std::nullopt;

  const ProbeJson* video = nullptr;
  const ProbeJson* audio = nullptr;
  // The first stream of each kind wins, and later ones, such as a second audio track, are passed
  // over. A stream without codec_type matches neither kind.
  for (const ProbeJson& stream : *streams) {
    if (!stream.is_object()) continue;
    const std::optional<QString> type = probeValueText(jsonMember(stream, "codec_type"));
    if (!video && type == QLatin1String("video")) video = &stream;
    if (!audio && type == QLatin1String("audio")) audio = &stream;
  }

  LibraryMediaMetadata result;
  result.mediaItemId = mediaItemId;
  result.mediaType = mediaTypeOf(filePath);
  result.container = containerLabel(probeValueText(jsonMember(*format, "format_name")), probeExtension(filePath));
  result.durationMillis = probeDurationMillis(jsonMember(*format, "duration"));
  result.bitrate = probeInteger(jsonMember(*format, "bit_rate"));
  if (video) {
    result.width = probeInteger(jsonMember(*video, "width"));
    result.height = probeInteger(jsonMember(*video, "height"));
    result.frameRate = probeRate(jsonMember(*video, "r_frame_rate"));
    result.videoCodec = probeText(jsonMember(*video, "codec_name"));
  }
  if (audio) result.audioCodec = probeText(jsonMember(*audio, "codec_name"));
  result.probedAt = probedAt;
  return result;
}

// Puts the ffprobe beside the managed ffmpeg ahead of the system ones, then returns the first
// candidate that is an executable file. The list is copied into the worker so that the disk checks
// do not touch the service from another thread.
QCoro::Task<std::optional<QString>> LibraryMediaMetadataService::findProbe() {
  std::optional<QString> ffmpeg;
  if (options_.ffmpegPath) ffmpeg = co_await options_.ffmpegPath();
  QStringList candidates;
  if (ffmpeg && !ffmpeg->isEmpty()) {
    candidates << QFileInfo(*ffmpeg).dir().filePath(QStringLiteral("ffprobe"));
  }
  candidates << options_.systemProbes;
  co_return co_await QtConcurrent::run([candidates]() -> std::optional<QString> {
    for (const QString& candidate : candidates) {
      if (isProbeProgram(candidate)) return candidate;
    }
    return std::nullopt;
  });
}

// Expects that the caller has already found the file to exist. The three outcomes must stay apart:
// nothing means no tool, which read() does not store, while values and the unreadable error are
// both stored.
QCoro::Task<std::optional<LibraryMediaMetadata>> LibraryMediaMetadataService::probeExisting(QString mediaItemId,
                                                                                          QString key) {
  const std::optional<QString> probe = co_await findProbe();
  if (!probe) co_return std::nullopt;
  const MediaProbeRun run = co_await options_.runner(*probe, probeArguments(key));
  const QDateTime now = options_.clock();
  std::optional<LibraryMediaMetadata> parsed;
  // A run can be completed and still have failed, so the exit code is checked too; output from
  // such a run is not parsed.
  if (run.completed && run.exitCode == 0) parsed = parseProbeOutput(run.standardOutput, mediaItemId, key, now);
  co_return parsed ? *parsed : probeErrorResult(mediaItemId, key, kUnreadable, now);
}

// No item id and no table are involved, so the result is neither looked up nor kept.
QCoro::Task<Result<LibraryMediaMetadata>> LibraryMediaMetadataService::probeFile(QString filePath) {
  using R = Result<LibraryMediaMetadata>;
  const QString key = absoluteCleanPath(filePath);
  const Result<ProbedFileStatus> status = co_await QtConcurrent::run([key] { return probedFileStatus(key); });
  if (status.isFailure()) co_return R::failure(status.exceptionOrNull());
  if (!status.dataOrThrow().exists) co_return R::success(probeErrorResult({}, key, kFileUnavailable, options_.clock()));
  const std::optional<LibraryMediaMetadata> probed = co_await probeExisting({}, key);
  co_return R::success(probed ? *probed : probeErrorResult({}, key, kToolUnavailable, options_.clock()));
}

// The item is taken by value, so it stays valid in the coroutine while the inner read is
// suspended.
QCoro::Task<Result<LibraryMediaMetadata>> LibraryMediaMetadataService::read(LibraryMediaItem item) {
  co_return co_await read(item.id, QDir(item.path).filePath(item.fileName));
}

QCoro::Task<Result<LibraryMediaMetadata>> LibraryMediaMetadataService::read(QString mediaItemId, QString filePath) {
  using R = Result<LibraryMediaMetadata>;
  const QString key = absoluteCleanPath(filePath);
  const Result<ProbedFileStatus> status = co_await QtConcurrent::run([key] { return probedFileStatus(key); });
  if (status.isFailure()) co_return R::failure(status.exceptionOrNull());
  // The status is taken before the probe and is what gets stored. If the file changes while
  // ffprobe runs, the row holds the old size or time, and the next read sees a mismatch and probes
  // again.
  const ProbedFileStatus file = status.dataOrThrow();
  if (!file.exists) co_return R::success(probeErrorResult(mediaItemId, key, kFileUnavailable, options_.clock()));

  auto cached = co_await db_.customSelect(
      QStringLiteral("SELECT %1 FROM library_media_metadata WHERE media_item_id = ?").arg(probeCacheColumns()),
      database::sqlArgs(mediaItemId));
  if (cached.isFailure()) co_return R::failure(cached.exceptionOrNull());
  const database::QueryResult& rows = cached.dataOrThrow();
  if (!rows.rows.empty()) {
    const database::SqlRow& row = rows.rows.front();
    // All three must match. A file stored with size 1000 that now has 1001 is probed again, and so
    // is one that was moved, even if its content is the same.
    if (row.at(0).toText() == key && row.at(1).toInteger() == file.size && row.at(2).toInteger() == file.modifiedMillis) {
      LibraryMediaMetadata hit;
      hit.mediaItemId = mediaItemId;
      hit.mediaType = row.at(3).toText().value_or(QString());
      hit.container = containerLabel(probeCachedText(row.at(4)), probeExtension(key));
      hit.width = probeCachedInteger(row.at(5));
      hit.height = probeCachedInteger(row.at(6));
      hit.durationMillis = probeCachedInteger(row.at(7));
      hit.frameRate = row.at(8).isNull() ? std::nullopt : row.at(8).toReal();
      hit.videoCodec = probeCachedText(row.at(9));
      hit.audioCodec = probeCachedText(row.at(10));
      hit.bitrate = probeCachedInteger(row.at(11));
      // A stored probe error is a hit like any other, so a file that could not be read is not
      // probed again until its path, size or time changes.
      hit.probeError = probeCachedText(row.at(12));
      // The column holds whole seconds, so a hit returns the probe's time without its
      // milliseconds.
      hit.probedAt = QDateTime::fromSecsSinceEpoch(row.at(13).toInteger().value_or(0));
      co_return R::success(std::move(hit));
    }
  }

  const std::optional<LibraryMediaMetadata> probed = co_await probeExisting(mediaItemId, key);
  // Not kept: once the tool is installed the next read probes.
  if (!probed) co_return R::success(probeErrorResult(mediaItemId, key, kToolUnavailable, options_.clock()));
  const LibraryMediaMetadata& result = *probed;

  // One row per media item: the conflict clause overwrites every cached column, so values from an
  // earlier file or probe, including those that are now NULL, do not linger.
  auto stored = co_await db_.customStatement(
      QStringLiteral("INSERT INTO library_media_metadata (media_item_id, %1) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                     "ON CONFLICT (media_item_id) DO UPDATE SET normalized_path = excluded.normalized_path, "
                     "size_bytes = excluded.size_bytes, modified_millis = excluded.modified_millis, "
                     "media_type = excluded.media_type, container = excluded.container, width = excluded.width, "
                     "height = excluded.height, duration_millis = excluded.duration_millis, "
                     "frame_rate = excluded.frame_rate, video_codec = excluded.video_codec, "
                     "audio_codec = excluded.audio_codec, bitrate = excluded.bitrate, "
                     "probe_error = excluded.probe_error, probed_at = excluded.probed_at")
          .arg(probeCacheColumns()),
      database::sqlArgs(mediaItemId, key, file.size, file.modifiedMillis, result.mediaType, result.container,
                        result.width, result.height, result.durationMillis, result.frameRate, result.videoCodec,
                        result.audioCodec, result.bitrate, result.probeError, result.probedAt.toSecsSinceEpoch()),
      database::tableUpdates(database::TableUpdate::inserted(QStringLiteral("library_media_metadata"))));
  // If the row cannot be written the read fails as a whole, even though the probe itself gave a
  // result.
  if (stored.isFailure()) co_return R::failure(stored.exceptionOrNull());
  co_return R::success(result);
}

// ---- the contained probe run ----

namespace {

// Shared between the coroutine and the stream's handlers. It lives in a shared_ptr because after a
// timeout the coroutine is gone while the stream may still deliver events.
struct ProbeRunCollection {
  QString output;
  qint64 bytes = 0;
  bool overBudget = false;
  bool failed = false;
  std::optional<int> exitCode;
  bool closed = false;
};

// Keeps a stream alive until it has closed, then lets it go from the event loop.
void keepProbeStreamUntilClosed(const std::shared_ptr<core::ContainedProcessEventStream>& stream) {
  if (stream->isClosed()) return;
  // The stream's own connection holds this reference, so the stream keeps itself alive until the
  // slot is emptied. The extra shared_ptr layer gives both lambdas the same slot to reset, and the
  // zero timer delays that until the closed signal has returned; otherwise the stream could be
  // destroyed in the middle of its own emission.
  auto held = std::make_shared<std::shared_ptr<core::ContainedProcessEventStream>>(stream);
  QObject::connect(stream.get(), &core::ContainedProcessEventStream::closed, stream.get(), [held] {
    QTimer::singleShot(0, [held] { held->reset(); });
  });
}

}  // namespace

MediaProbeRunner containedMediaProbeRunner(const core::ContainedProcessSettings& settings,
                                           std::chrono::milliseconds limit) {
  // The captures live in the function object and not in the coroutine's frame, and limit is read
  // after a suspension, so the returned runner must outlive each run it starts. The program and
  // arguments are by value and are kept by the frame.
  return [settings, limit](QString program, QStringList arguments) -> QCoro::Task<MediaProbeRun> {
    const core::ContainedProcessRunner runner(settings);
    const QString attemptId = QStringLiteral("library-media-probe-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto started = co_await runner.start(program, arguments, attemptId);
    if (started.isFailure()) co_return MediaProbeRun{};
    const std::shared_ptr<core::ContainedProcessHandle> handle = started.dataOrThrow();
    auto claimed = handle->events();
    if (claimed.isFailure()) {
      // The process is already running at this point, so it is cancelled and waited for before the
      // run is given up.
      co_await handle->cancelAndWait();
      co_return MediaProbeRun{};
    }
    const std::shared_ptr<core::ContainedProcessEventStream> stream = claimed.dataOrThrow();
    auto state = std::make_shared<ProbeRunCollection>();
    core::ContainedProcessEventStream* raw = stream.get();
    QObject::connect(raw, &core::ContainedProcessEventStream::occurred, raw,
                     [state, raw](const core::ContainedProcessEvent& event) {
                       if (const auto* exit = std::get_if<core::ContainedProcessExit>(&event)) {
                         state->exitCode = exit->exitCode;
                         return;
                       }
                       // An event that is not an exit is taken as a line of output; std::get
                       // throws if another kind is ever added to the variant.
                       const auto& line = std::get<core::ContainedProcessOutput>(event);
                       // Lines of either stream count, plus one for each line break, so a flood of
                       // error messages also uses up the budget. A total of exactly 4194304 is
                       // still accepted; one more marks the run as over budget, and the exchange
                       // makes sure that cancel is called only once.
                       state->bytes += line.line.size() + 1;
                       if (state->bytes > LibraryMediaMetadataService::kMaxProbeOutputBytes) {
                         if (!std::exchange(state->overBudget, true)) raw->cancel();
                         return;
                       }
                       // Only standard output is kept, since error text mixed into it would break
                       // the JSON.
                       if (line.stream == QLatin1String("stdout")) {
                         state->output += line.line;
                         state->output += QLatin1Char('\n');
                       }
                     });
    QObject::connect(raw, &core::ContainedProcessEventStream::failed, raw,
                     [state](const core::ExceptionPtr&) { state->failed = true; });
    QObject::connect(raw, &core::ContainedProcessEventStream::closed, raw, [state] { state->closed = true; });
    keepProbeStreamUntilClosed(stream);
    // Listening begins after every handler is connected, so that no event is emitted before there
    // is someone to record it.
    stream->listen();
    // The stream may have closed during listen(). Waiting then would be for a signal that has
    // already gone by, and would last until the limit.
    if (!state->closed) {
      const bool closed =
          co_await core::waitForSignal(raw, &core::ContainedProcessEventStream::closed,
                                       limit);
      // The flag is checked as well as the wait's answer, so a close that was recorded just as the
      // limit passed still counts as a finished run.
      if (!closed && !state->closed) {
        // Past the limit the probe is stopped and not waited for.
        stream->cancel();
        co_return MediaProbeRun{};
      }
    }
    // A close alone does not prove a usable run: without an exit code, after a stream failure or
    // over budget, the partial output is dropped.
    if (state->overBudget || state->failed || !state->exitCode) co_return MediaProbeRun{};
    // Completed only means that the run ended by itself within its bounds; a non-zero exit code is
    // passed on for probeExisting to judge.
    co_return MediaProbeRun{true, *state->exitCode, std::move(state->output)};
  };
}

}  // namespace app::library
