/*
 * Turns the workspace of a finished yt-dlp run into a MediaSourceBundle: the files, streams, tags,
 * chapters and cuts the media pipeline is to work with. The template functions define the JSON
 * lines that the run prints, and describeYtDlpWorkspace reads those lines back from the facts and
 * formats files. It then sorts the workspace files by kind, probes the media, picks one file for
 * video and one for audio, and fills the bundle's fields from them, the facts and the request. The
 * readers of single facts answer nothing for a missing or mistyped value, so most gaps only leave
 * a detail out. Missing media, a missing stream that is needed or a section without a known end
 * fails the handoff.
 */
#include "features/engines/ytdlp/ytdlp_output_handoff.h"
#include "core/utils/outside_json.h"

#include "core/database/database_errors.h"
#include "features/engines/public/ytdlp/ytdlp_workspace.h"
#include "features/media_output/public/plan/media_content_edit.h"
#include "features/media_output/public/plan/media_probe_model.h"

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <algorithm>
#include <cmath>
#include <vector>

namespace app::engines {
namespace {

using HandoffFacts = nlohmann::json;

// The last JSON object line of a facts file (a resumed transfer appends another).
HandoffFacts handoffLastLine(const QString& path) {
  QFile file(path);
  // A missing file reads as an empty object, so later lookups find nothing instead of failing.
  if (!file.open(QIODevice::ReadOnly)) return HandoffFacts::object();
  const QList<QByteArray> lines = file.readAll().split('\n');
  // Walks from the end, passing over blank lines and lines that give neither an object nor an
  // array. An unusable last line therefore falls back to the one before it. Arrays count because
  // handoffFormats looks for its list this way.
  for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
    if (it->trimmed().isEmpty()) continue;
    HandoffFacts parsed = core::readOutsideJson(core::outsideJsonText(*it));
    if (parsed.is_object() || parsed.is_array()) return parsed;
  }
  return HandoffFacts::object();
}

// Integers become text, so a track_number of 7 reads as "7"; fractions, booleans and null give
// nothing. "none" and "NA" are yt-dlp's marks for an absent value and are matched in exactly this
// case.
std::optional<QString> handoffText(const HandoffFacts& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  QString text;
  if (it->is_string()) text = QString::fromStdString(it->get<std::string>());
  else if (it->is_number_integer()) text = QString::number(it->get<long long>());
  else return std::nullopt;
  text = text.trimmed();
  if (text.isEmpty() || text == QLatin1String("none") || text == QLatin1String("NA")) return std::nullopt;
  return text;
}

// Negative and non-finite numbers are refused here, so the callers need to compare only start with
// end.
std::optional<double> handoffSeconds(const HandoffFacts& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  if (!std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}

// Blank text becomes no value, which lets the fallbacks in ytdlpOutputRequest move on to the next
// setting.
std::optional<QString> handoffGiven(const std::optional<QString>& value) {
  if (!value) return std::nullopt;
  const QString text = value->trimmed().toLower();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// Lower case and without the dot, as ytdlpWorkspaceFiles looks them up. A file whose extension is
// in neither this set nor the cover set is treated as media.
const QSet<QString>& handoffSubtitleExtensions() {
  static const QSet<QString> extensions{QStringLiteral("vtt"),  QStringLiteral("srt"),  QStringLiteral("ass"),
                                        QStringLiteral("ssa"),  QStringLiteral("lrc"),  QStringLiteral("ttml"),
                                        QStringLiteral("srv1"), QStringLiteral("srv2"), QStringLiteral("srv3"),
                                        QStringLiteral("json3")};
  return extensions;
}

const QSet<QString>& handoffCoverExtensions() {
  static const QSet<QString> extensions{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                        QStringLiteral("webp")};
  return extensions;
}

// Rounds instead of truncating, so that a product just below a whole number does not lose a
// microsecond. 12.5 becomes 12500000.
std::int64_t handoffMicros(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1'000'000.0)); }

// The selection and exclusions of the run: sections or chosen chapters select, removed segments
// are cut out.
struct HandoffEdit {
  // Empty means that the whole media is kept.
  std::optional<media_output::MediaContentRange> range;
  QList<media_output::MediaContentRange> excluded;
};

core::Result<HandoffEdit> handoffEditOf(const YtDlpDownloadRequest& request, const HandoffFacts& facts) {
  HandoffEdit edit;
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  // These counts go into the ranges unconverted, beside values from handoffMicros, so they have to
  // be microseconds as well. An end without a start keeps everything from 0.
  if (request.sectionStartTime || request.sectionEndTime) {
    start = request.sectionStartTime ? request.sectionStartTime->count() : 0;
    if (request.sectionEndTime) end = request.sectionEndTime->count();
  }
  QList<downloads::ChapterRange> chosen = request.selectedChapterRanges.value_or(QList<downloads::ChapterRange>());
  // The gap search below needs ascending starts; the sort works on a copy, so the request keeps
  // its order.
  std::sort(chosen.begin(), chosen.end(), [](const downloads::ChapterRange& a, const downloads::ChapterRange& b) { return a.start < b.start; });
  // Chosen chapters replace a section's start and end completely; the two are not intersected.
  if (!chosen.isEmpty()) {
    start = chosen.first().start.count();
    // The last chapter by start need not end last: for 0 to 50 and 10 to 20 the reach is 50.
    std::int64_t reach = 0;
    for (const downloads::ChapterRange& range : chosen) reach = std::max<std::int64_t>(reach, range.end.count());
    end = reach;
    // The gaps between the chosen chapters are left out.
    std::int64_t covered = chosen.first().end.count();
    // With chapters 0 to 10, 20 to 30 and 25 to 40, the second starts past 10, so 10 to 20 is
    // excluded. The third starts before 30 and leaves no gap. The result is 0 to 40 without 10 to
    // 20.
    for (const downloads::ChapterRange& range : chosen.mid(1)) {
      if (range.start.count() > covered) {
        core::Result<media_output::MediaContentRange> gap = media_output::MediaContentRange::create(covered, range.start.count());
        if (gap.isSuccess()) edit.excluded.append(gap.dataOrThrow());
      }
      // The maximum keeps a chapter lying inside an earlier one from pulling the mark back and
      // opening a false gap.
      covered = std::max<std::int64_t>(covered, range.end.count());
    }
  }
  if (start || end) {
    std::int64_t last = end.value_or(0);
    // Only a start was given, so the end has to come from the media's length in the facts. Without
    // that length there is no range to build, and the handoff fails instead of keeping too much.
    if (!end) {
      const std::optional<double> duration = handoffSeconds(facts, "duration");
      if (!duration) {
        return core::Result<HandoffEdit>::failure(
            database::StateError(QStringLiteral("The section to keep has no end and the media's length is unknown")));
      }
      last = handoffMicros(*duration);
    }
    core::Result<media_output::MediaContentRange> range = media_output::MediaContentRange::create(start.value_or(0), last);
    if (range.isFailure()) {
      return core::Result<HandoffEdit>::failure(database::StateError(QStringLiteral("The section to keep is empty")));
    }
    edit.range = range.dataOrThrow();
  }
  // Every action other than "mark" cuts, a blank one included; the comparison ignores case and
  // outer spaces.
  const bool removing = request.extras.sponsorBlockEnabled &&
                        request.extras.sponsorBlockAction.trimmed().compare(QLatin1String("mark"), Qt::CaseInsensitive) != 0;
  // contains has to come before the index: on a const JSON object, operator[] with a missing key
  // is undefined behaviour.
  if (removing && facts.is_object() && facts.contains("sponsorblock_chapters") && facts["sponsorblock_chapters"].is_array()) {
    for (const HandoffFacts& segment : facts["sponsorblock_chapters"]) {
      const std::optional<double> from = handoffSeconds(segment, "start_time");
      const std::optional<double> to = handoffSeconds(segment, "end_time");
      // A segment without usable times, or one that does not end after its start, is skipped and
      // the others still count.
      if (!from || !to || *to <= *from) continue;
      core::Result<media_output::MediaContentRange> cut = media_output::MediaContentRange::create(handoffMicros(*from), handoffMicros(*to));
      // The gaps between chapters are in the same list and use up the same limit. Segments beyond
      // it are not excluded and so stay in the media.
      if (cut.isSuccess() && edit.excluded.size() < media_output::kMaxExcludedRanges) edit.excluded.append(cut.dataOrThrow());
    }
  }
  return core::Result<HandoffEdit>::success(std::move(edit));
}

media_output::MediaTags handoffTags(const HandoffFacts& facts) {
  media_output::MediaTags tags;
  // Adds a tag only when there is a value, and keeps at most its first 1024 UTF-16 units.
  const auto put = [&](const char* key, std::optional<QString> value) {
    if (value) tags.emplace_back(QString::fromLatin1(key), value->left(1024));
  };
  put("title", handoffText(facts, "title"));
  // The first of artist, creator and uploader that has text wins, so a plain upload still names
  // somebody.
  std::optional<QString> artist = handoffText(facts, "artist");
  if (!artist) artist = handoffText(facts, "creator");
  if (!artist) artist = handoffText(facts, "uploader");
  put("artist", artist);
  put("album", handoffText(facts, "album"));
  put("album_artist", handoffText(facts, "album_artist"));
  std::optional<QString> date = handoffText(facts, "release_date");
  if (!date) date = handoffText(facts, "upload_date");
  // Eight characters are taken as year, month and day: YYYYMMDD becomes YYYY-MM-DD. A value of
  // another length goes through unchanged.
  if (date && date->size() == 8) date = date->left(4) + QLatin1Char('-') + date->mid(4, 2) + QLatin1Char('-') + date->mid(6);
  put("date", date);
  put("genre", handoffText(facts, "genre"));
  put("track", handoffText(facts, "track_number"));
  put("disc", handoffText(facts, "disc_number"));
  return tags;
}

// Keeps the order of the facts and leaves out entries without usable times. Chapters stay in
// seconds, unlike the edit ranges, which are in microseconds.
QList<media_output::MediaOutputChapter> handoffChapters(const HandoffFacts& facts) {
  QList<media_output::MediaOutputChapter> chapters;
  if (!facts.is_object() || !facts.contains("chapters") || !facts["chapters"].is_array()) return chapters;
  for (const HandoffFacts& entry : facts["chapters"]) {
    const std::optional<double> start = handoffSeconds(entry, "start_time");
    const std::optional<double> end = handoffSeconds(entry, "end_time");
    if (!start || !end || *end <= *start) continue;
    // The title may be absent; a chapter is kept for its times alone.
    chapters.append({*start, *end, handoffText(entry, "title")});
  }
  return chapters;
}

// The selected formats of a run: its last list (a resumed transfer appends another), or, for formats
// transferred one by one, every format's own line.
HandoffFacts handoffFormats(const QString& path) {
  // A last line that is an array is the complete list. Otherwise the file is read again from the
  // top, and each object with an id is collected, because one line then describes only one format.
  const HandoffFacts last = handoffLastLine(path);
  if (last.is_array()) return last;
  QFile file(path);
  HandoffFacts formats = HandoffFacts::array();
  if (!file.open(QIODevice::ReadOnly)) return formats;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.trimmed().isEmpty()) continue;
    HandoffFacts parsed = core::readOutsideJson(core::outsideJsonText(line));
    // Lines without an id are of no use, as handoffFormatOf matches by id alone.
    if (parsed.is_object() && handoffText(parsed, "format_id")) formats.push_back(std::move(parsed));
  }
  return formats;
}

// "<stem>.f<format id>.<ext>": which selected format a separate file holds.
std::optional<HandoffFacts> handoffFormatOf(const QString& fileName, const HandoffFacts& formats) {
  if (!formats.is_array()) return std::nullopt;
  for (const HandoffFacts& format : formats) {
    const std::optional<QString> id = handoffText(format, "format_id");
    // The dots on both sides keep a short id from matching a longer one: "clip.f137.mp4" contains
    // ".f137." but not ".f13.". If a resumed run listed a format twice, the first entry is taken.
    if (id && fileName.contains(QStringLiteral(".f") + *id + QLatin1Char('.'))) return format;
  }
  return std::nullopt;
}

core::ExceptionPtr handoffFailure(const QString& message) { return std::make_shared<const database::StateError>(message); }

}  // namespace

// Prints one JSON object on one line. A key read by handoffTags, handoffChapters or handoffEditOf
// has to be listed here, or its lookup finds nothing.
QString ytdlpRunFactsTemplate() {
  return QStringLiteral(
      "video:%(.{title,creator,uploader,artist,album,album_artist,genre,track_number,disc_number,release_date,"
      "upload_date,duration,chapters,sponsorblock_chapters})j");
}

// Prints the requested formats as one JSON array on a line, the form that handoffFormats takes as
// a complete list.
QString ytdlpRunFormatsTemplate() { return QStringLiteral("video:%(requested_formats.:.{format_id,vcodec,acodec,language})j"); }

// Prints a single format as an object with the same keys, for formats transferred one by one.
QString ytdlpRunFormatTemplate() { return QStringLiteral("video:%(.{format_id,vcodec,acodec,language})j"); }

// Maps the download options to what the pipeline should produce. Unset or blank choices end up as
// "auto", and codecs stay empty unless the request names or implies one.
media_output::MediaOutputRequest ytdlpOutputRequest(const YtDlpDownloadRequest& request) {
  media_output::MediaOutputRequest output;
  output.audioOnly = request.extractAudio;
  if (output.audioOnly) {
    QString container = handoffGiven(request.audioFormat).value_or(QStringLiteral("auto"));
    if (container == QLatin1String("best")) container = QStringLiteral("auto");
    if (container == QLatin1String("vorbis")) container = QStringLiteral("ogg");
    // "alac" names a codec, not a container, so it becomes m4a with that codec. Because it is set
    // first, the request's own audio codec cannot override it below.
    if (container == QLatin1String("alac")) {
      container = QStringLiteral("m4a");
      output.audioCodec = QStringLiteral("alac");
    }
    output.container = container;
    // A bitrate of zero or less counts as not set.
    if (request.audioBitrateKbps && *request.audioBitrateKbps > 0) output.audioBitrateKbps = int(*request.audioBitrateKbps);
    if (!output.audioCodec) output.audioCodec = handoffGiven(request.outputAudioCodec);
  } else {
    // Recoding outranks remuxing, which outranks the plain format; a blank setting passes its turn
    // to the next.
    std::optional<QString> container = handoffGiven(request.recodeVideo);
    if (!container) container = handoffGiven(request.remuxVideo);
    if (!container) container = handoffGiven(request.videoFormat);
    output.container = container.value_or(QStringLiteral("auto"));
    if (output.container == QLatin1String("best")) output.container = QStringLiteral("auto");
    output.videoCodec = handoffGiven(request.outputVideoCodec);
    output.audioCodec = handoffGiven(request.outputAudioCodec);
    output.playbackTarget = request.playbackTarget;
    output.playbackProfile = request.enforceUniversalPlaybackProfile;
    // The universal profile without a device target is an MP4 profile.
    if (output.playbackProfile && !output.playbackTarget) output.container = QStringLiteral("mp4");
  }
  // A container name is one lower-case word; anything else lets the pipeline choose.
  static const QRegularExpression word(QStringLiteral("^[a-z0-9]+$"));
  // A list such as "mp4/mkv" fails the pattern because of the slash and becomes "auto".
  if (!word.match(output.container).hasMatch()) output.container = QStringLiteral("auto");
  output.chapters = request.extras.embedChapters;
  output.cover = request.extras.embedThumbnail;
  // The cover is written beside the output only when it is not embedded, so the two flags are
  // never both set.
  output.coverSidecar = request.extras.writeThumbnail && !request.extras.embedThumbnail;
  // Sidecar is also the value when subtitles are off; whether subtitle files are handed over is
  // decided in describeYtDlpWorkspace.
  output.subtitleDelivery = request.extras.embedSubtitles ? media_output::MediaSubtitleDelivery::embedded : media_output::MediaSubtitleDelivery::sidecar;
  return output;
}

YtDlpWorkspaceFiles ytdlpWorkspaceFiles(const QString& workspace) {
  YtDlpWorkspaceFiles files;
  // Sorting by name makes the order repeatable, which matters because the first cover is the one
  // used.
  const QFileInfoList entries = QDir(workspace).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    // Links are tested separately because isFile follows them. Hidden and empty files are left out
    // as well.
    if (entry.isSymLink() || !entry.isFile() || name.startsWith(QLatin1Char('.')) || entry.size() <= 0) continue;
    // yt-dlp's per-format files (its merge intermediates) are exactly what is handed over.
    if (isInternalArtifactName(name) || isPartialFileName(name)) continue;
    const QString extension = entry.suffix().toLower();
    // The state of a fragment download that is still going on (yt-dlp removes it at the end).
    if (extension == QLatin1String("ytdl")) continue;
    if (handoffSubtitleExtensions().contains(extension)) {
      files.subtitles.append(name);
    } else if (handoffCoverExtensions().contains(extension)) {
      files.covers.append(name);
    } else {
      // The extension proves nothing here; the probe decides. A stray file that cannot be read as
      // media therefore fails the whole handoff in describeYtDlpWorkspace.
      files.media.append(name);
    }
  }
  // The largest media first: with one file per format, that is the video.
  std::stable_sort(files.media.begin(), files.media.end(), [&](const QString& a, const QString& b) {
    // Files of equal size keep their name order, thanks to the stable sort.
    return QFileInfo(QDir(workspace).filePath(a)).size() > QFileInfo(QDir(workspace).filePath(b)).size();
  });
  return files;
}

// The parameters are taken by value because the coroutine still uses them after it was suspended,
// when a caller's own objects may be gone.
QCoro::Task<core::Result<media_output::MediaSourceBundle>> describeYtDlpWorkspace(QString workspace, YtDlpDownloadRequest request,
                                                                    YtDlpSourceProbe probe) {
  using R = core::Result<media_output::MediaSourceBundle>;
  const QDir folder(workspace);
  const HandoffFacts facts = handoffLastLine(folder.filePath(QString::fromLatin1(kYtDlpRunFactsName)));
  const HandoffFacts formats = handoffFormats(folder.filePath(QString::fromLatin1(kYtDlpRunFormatsName)));
  const YtDlpWorkspaceFiles files = ytdlpWorkspaceFiles(workspace);
  if (files.media.isEmpty()) co_return R::failure(handoffFailure(QStringLiteral("yt-dlp finished without an output file")));

  media_output::MediaSourceBundleFields fields;
  fields.request = ytdlpOutputRequest(request);
  const bool audioOnly = fields.request.audioOnly;

  // The streams each file contributes: the first video (unless only audio is wanted) and the
  // audio, taken from an audio-only file when there is one.
  struct Probed {
    QString name;
    media_output::MediaOutputSource source;
    // Empty when the name carries no known format id, as with a file that is already merged.
    std::optional<HandoffFacts> format;
  };
  // The files are probed side by side: a probe's time is mostly its tool's start.
  std::vector<QCoro::Task<core::Result<media_output::MediaOutputSource>>> reading;
  // A QCoro task starts when it is created, so creating them all before the first wait is what
  // lets the probes overlap.
  for (const QString& name : files.media) reading.push_back(probe(folder.filePath(name)));
  QList<core::Result<media_output::MediaOutputSource>> reads;
  // All probes are awaited before a result is judged, so an early return below leaves none
  // running. The results keep the order of files.media, which the index loop relies on.
  for (QCoro::Task<core::Result<media_output::MediaOutputSource>>& task : reading) reads.append(co_await std::move(task));
  QList<Probed> probed;
  for (qsizetype i = 0; i < files.media.size(); ++i) {
    const QString& name = files.media.at(i);
    const core::Result<media_output::MediaOutputSource>& read = reads.at(i);
    if (read.isFailure()) {
      // A content-blind request gets "media" in the message in place of the file's name.
      co_return R::failure(handoffFailure(QStringLiteral("The downloaded file \"%1\" is not readable media: %2")
                                              .arg(request.contentBlind ? QStringLiteral("media") : name,
                                                   read.exceptionOrNull()->toString())));
    }
    probed.append({name, read.dataOrThrow(), handoffFormatOf(name, formats)});
  }
  const auto firstOf = [](const media_output::MediaOutputSource& source, const QString& type) -> const media_output::MediaOutputStream* {
    for (const media_output::MediaOutputStream& stream : source.streams) {
      // An embedded cover is stored as a video stream. Without the attachedPic test an audio file
      // with a picture would pass as video.
      if (stream.codecType == type && !stream.attachedPic) return &stream;
    }
    return nullptr;
  };
  // Both point into probed, so that list must not be changed from here on.
  const Probed* videoFile = nullptr;
  const Probed* audioFile = nullptr;
  for (const Probed& file : probed) {
    // The media is sorted by size, so this is the largest file with real video. For an audio-only
    // request it stays null even if there is video.
    if (!audioOnly && !videoFile && firstOf(file.source, QStringLiteral("video"))) videoFile = &file;
  }
  for (const Probed& file : probed) {
    if (!firstOf(file.source, QStringLiteral("audio"))) continue;
    const bool audioAlone = !firstOf(file.source, QStringLiteral("video"));
    // An audio-only file replaces a mixed one, but not another audio-only file. With a.mp4 holding
    // video and audio and b.m4a holding audio, b.m4a supplies the sound.
    if (!audioFile || (audioAlone && firstOf(audioFile->source, QStringLiteral("video")))) audioFile = &file;
  }
  if (!videoFile && !audioFile) co_return R::failure(handoffFailure(QStringLiteral("The downloaded files hold no media streams")));
  // A video without sound is accepted unless the request insists on audio.
  if (!audioFile && (audioOnly || request.requireAudioStream)) {
    co_return R::failure(handoffFailure(QStringLiteral("The downloaded media has no audio stream")));
  }

  // Falls back from the matched format's id to the facts and then to the file name, so a track
  // always has something to be known by.
  const auto identityOf = [&](const Probed& file) {
    if (file.format) {
      if (const std::optional<QString> id = handoffText(*file.format, "format_id")) return *id;
    }
    return handoffText(facts, "format_id").value_or(file.name);
  };
  // The language yt-dlp reports goes before the stream's own tag. It describes the format as a
  // whole, so it is used for the chosen audio stream only; further streams keep their own tag.
  const auto languageOf = [&](const Probed& file, const media_output::MediaOutputStream& stream) -> std::optional<QString> {
    if (file.format) {
      if (std::optional<QString> language = handoffText(*file.format, "language")) return language;
    }
    return stream.language;
  };
  QSet<QString> used;
  if (videoFile) {
    const media_output::MediaOutputStream* stream = firstOf(videoFile->source, QStringLiteral("video"));
    fields.tracks.append({videoFile->name, stream->index, media_output::MediaTrackType::video, identityOf(*videoFile), std::nullopt});
    used.insert(videoFile->name);
  }
  if (audioFile) {
    const media_output::MediaOutputStream* stream = firstOf(audioFile->source, QStringLiteral("audio"));
    QString identity = identityOf(*audioFile);
    // One file may hold both streams of one format; each stream still has its own identity.
    if (!fields.tracks.isEmpty() && fields.tracks.first().identity == identity) {
      // If both streams come from format 18, they become "18#video" and "18#audio", and a second
      // audio stream becomes "18#audio#2".
      fields.tracks.first().identity += QStringLiteral("#video");
      identity += QStringLiteral("#audio");
    }
    fields.tracks.append({audioFile->name, stream->index, media_output::MediaTrackType::audio, identity, languageOf(*audioFile, *stream)});
    // Further audio of the same file (another language, a commentary) is part of what was
    // fetched: a whole file from a direct link keeps every track it came with.
    int further = 1;
    for (const media_output::MediaOutputStream& other : audioFile->source.streams) {
      if (other.codecType != QLatin1String("audio") || other.attachedPic || other.index == stream->index) continue;
      fields.tracks.append({audioFile->name, other.index, media_output::MediaTrackType::audio,
                            identity + QStringLiteral("#%1").arg(++further), other.language});
    }
    used.insert(audioFile->name);
  }
  for (const Probed& file : probed) {
    // A file that supplies both streams gives one asset, and a probed file that supplies no track
    // gives none.
    if (!used.contains(file.name)) continue;
    core::Result<media_output::MediaSourceAsset> asset =
        media_output::MediaSourceAsset::create(file.name, media_output::MediaAssetRole::media, QFileInfo(folder.filePath(file.name)).size(),
                                 file.source.duration);
    if (asset.isFailure()) co_return R::failure(asset.exceptionOrNull());
    fields.assets.append(asset.dataOrThrow());
  }
  // Counted before covers and subtitles join the assets; otherwise a merged file with a cover
  // would look like separate streams.
  fields.layout = fields.assets.size() > 1 ? media_output::MediaSourceLayout::separate : media_output::MediaSourceLayout::merged;

  const bool wantsCover = fields.request.cover || fields.request.coverSidecar;
  if (wantsCover && !files.covers.isEmpty()) {
    core::Result<media_output::MediaSourceAsset> cover = media_output::MediaSourceAsset::create(
        files.covers.first(), media_output::MediaAssetRole::cover, QFileInfo(folder.filePath(files.covers.first())).size());
    // Covers and subtitles are extras: one that cannot become an asset is left out, whereas a
    // media file in that position fails the handoff.
    if (cover.isSuccess()) fields.assets.append(cover.dataOrThrow());
  }
  // Without a cover file the wish is withdrawn, so the pipeline is not asked for a picture it does
  // not have.
  if (fields.request.cover && files.covers.isEmpty()) fields.request.cover = false;
  if (fields.request.coverSidecar && files.covers.isEmpty()) fields.request.coverSidecar = false;
  if (request.extras.subtitlesEnabled) {
    for (const QString& name : files.subtitles) {
      core::Result<media_output::MediaSourceAsset> subtitle =
          media_output::MediaSourceAsset::create(name, media_output::MediaAssetRole::subtitle, QFileInfo(folder.filePath(name)).size());
      if (subtitle.isSuccess()) fields.assets.append(subtitle.dataOrThrow());
    }
  }

  if (request.extras.embedMetadata) fields.tags = handoffTags(facts);
  // Read even when no chapters are to be embedded, since the split depends on them; they are
  // cleared below if neither use applies.
  fields.chapters = handoffChapters(facts);
  // A split into one file per chapter needs one file that holds everything, and chapters.
  const bool split = request.splitChapters && fields.layout == media_output::MediaSourceLayout::merged && !fields.chapters.isEmpty();
  if (!fields.request.chapters && !split) fields.chapters.clear();
  const core::Result<HandoffEdit> edit = handoffEditOf(request, facts);
  if (edit.isFailure()) co_return R::failure(edit.exceptionOrNull());
  fields.contentRange = edit.dataOrThrow().range;
  fields.excludedRanges = edit.dataOrThrow().excluded;
  if (split) {
    // The split follows an edit; without one, the edit keeps the whole.
    if (!fields.contentRange && fields.excludedRanges.isEmpty()) {
      // The facts' length comes first, then that of the largest media file.
      std::optional<double> duration = handoffSeconds(facts, "duration");
      if (!duration) duration = probed.first().source.duration;
      core::Result<media_output::MediaContentRange> whole =
          duration ? media_output::MediaContentRange::create(0, handoffMicros(*duration)) : core::Result<media_output::MediaContentRange>::failure(
                                                                                 database::StateError(QStringLiteral("unknown length")));
      // With no known length the range stays empty, so the next line turns the split off and the
      // handoff still succeeds.
      if (whole.isSuccess()) fields.contentRange = whole.dataOrThrow();
    }
    fields.splitChaptersAfterEdit = fields.contentRange.has_value() || !fields.excludedRanges.isEmpty();
  }
  co_return media_output::MediaSourceBundle::build(std::move(fields));
}

}  // namespace app::engines
