/*
 * Holds the subtitle rules that need no screen: language codes, edits of the track list, reading
 * and decoding, and the plans for mux, burn-in and export. Text comes in through
 * `decodeSubtitleBytes` or ffmpeg, is parsed into cues and leaves again through `writeSrt`.
 * `SubtitleToolState` keeps `openTrack`, `selectedLine` and `lineText` in step, with -1 for
 * nothing open or selected. A track's `loaded` and `edited` flags decide later whether a mux takes
 * the stream from the input or writes a file. Failures are returned as text keys, error values or
 * empty results.
 */
#include "features/studio/domain/studio_subtitles.h"

#include "core/process/process_helper.h"
#include "features/conversion/public/domain/output_format.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCollator>
#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSaveFile>
#include <QtCore/QStringDecoder>
#include <QtCore/QTemporaryDir>

#include <algorithm>

namespace app::studio {

using conversion::SubtitleLine;

namespace {

constexpr qint64 kMaxExtractedBytes = 64LL * 1024 * 1024;

// Times outside the range are moved to its nearest end, so -300 becomes 0.
qint64 clampCue(qint64 ms) { return std::clamp<qint64>(ms, 0, kMaxCueMs); }

// QSaveFile writes to a temporary file and puts it in place on `commit`, so a failed or short
// write leaves a file already at `path` as it was.
bool writeSrt(const QString& path, const QList<SubtitleLine>& lines) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const QByteArray bytes = conversion::serializeSrt(lines).toUtf8();
  if (file.write(bytes) != bytes.size()) return false;
  return file.commit();
}

// Bytes shaped as UTF-16 without a byte order mark: NULs in every other position of the text.
std::optional<QStringConverter::Encoding> bareUtf16(const QByteArray& bytes) {
  // Looks at 4096 bytes at most and at an even number of them, so that each pair is complete: 5
  // bytes are read as 4.
  const qsizetype n = std::min<qsizetype>(bytes.size() & ~qsizetype(1), 4096);
  if (n < 2) return std::nullopt;
  qsizetype evenNul = 0, oddNul = 0;
  for (qsizetype i = 0; i < n; i += 2) {
    if (bytes[i] == 0) ++evenNul;
    if (bytes[i + 1] == 0) ++oddNul;
  }
  const qsizetype pairs = n / 2;
  // A Latin letter has a zero high byte, which comes second in little endian: "A" is 41 00 there
  // and 00 41 in big endian. Of 100 pairs at least 90 must have the NUL on that side and none on
  // the other, which leaves room for some characters outside Latin.
  if (oddNul * 10 >= pairs * 9 && evenNul == 0) return QStringConverter::Utf16LE;
  if (evenNul * 10 >= pairs * 9 && oddNul == 0) return QStringConverter::Utf16BE;
  return std::nullopt;
}

// Text with control characters other than tab and line ends is not a subtitle file.
bool looksBinary(const QString& text) {
  qsizetype controls = 0;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    // Form feed is let through as well. U+FFFE and U+FFFF are not characters, so they count like
    // control codes.
    if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r' && u != 0x0c) || u == 0xfffe || u == 0xffff) ++controls;
  }
  // A few stray controls are tolerated, up to one in a hundred: 2 in 200 characters pass (200 >
  // 200 is false), 3 do not.
  return controls > 0 && controls * 100 > text.size();
}

}  // namespace

// Some languages have two three-letter codes in ISO 639-2. The keys are the forms taken from the
// language's own name and the values the older library forms, such as "deu" and "ger".
const QHash<QString, QString>& subLangAliases() {
  static const QHash<QString, QString> aliases{
      {"sqi", "alb"}, {"hye", "arm"}, {"eus", "baq"}, {"mya", "bur"}, {"zho", "chi"}, {"ces", "cze"}, {"nld", "dut"},
      {"fra", "fre"}, {"kat", "geo"}, {"deu", "ger"}, {"ell", "gre"}, {"isl", "ice"}, {"mkd", "mac"}, {"msa", "may"},
      {"mri", "mao"}, {"fas", "per"}, {"ron", "rum"}, {"slk", "slo"}, {"cym", "wel"},
  };
  return aliases;
}

// Looks the code up in an index built on the first call. The match is exact, so text from outside
// goes through `normaliseSubLang` first. The result points into the `subLangs()` table and is null
// for an unknown code.
const SubLang* findSubLang(const QString& key) {
  static const QHash<QString, qsizetype> index = [] {
    QHash<QString, qsizetype> keys;
    for (qsizetype i = 0; i < subLangs().size(); ++i) keys.insert(subLangs()[i].code, i);
    return keys;
  }();
  const auto it = index.constFind(key);
  return it == index.constEnd() ? nullptr : &subLangs()[*it];
}

// Tries the listed code, then the short code, then the alias. Text that matches none is returned
// trimmed and in lower case rather than dropped, so an unlisted language keeps its tag; empty text
// becomes "und".
QString normaliseSubLang(const QString& text) {
  const QString t = text.trimmed().toLower();
  if (t.isEmpty()) return QStringLiteral("und");
  if (findSubLang(t)) return t;
  for (const SubLang& lang : subLangs())
    if (lang.shortCode == t) return lang.code;
  if (const auto alias = subLangAliases().constFind(t); alias != subLangAliases().constEnd()) return *alias;
  return t;
}

// The result becomes part of file names, so an unlisted language passes only as a short word of
// lower-case letters, digits and inner or trailing hyphens. An unlisted "x-abc" stays, while "a/b"
// and "-abc" become "und".
QString subLangFileCode(const QString& language) {
  if (const SubLang* lang = findSubLang(language)) return lang->shortCode;
  static const QRegularExpression safe(QStringLiteral("^[a-z0-9-]{1,32}$"));
  return safe.match(language).hasMatch() && language != QStringLiteral("-") && !language.startsWith(u'-')
             ? language
             : QStringLiteral("und");
}

// An unknown or undetermined language leaves the detection to the engine.
QString subLangEngineCode(const QString& language) {
  const SubLang* lang = findSubLang(language);
  if (!lang || lang->code == QStringLiteral("und")) return QStringLiteral("auto");
  return lang->shortCode;
}

// Returns the codes whose English name, native name, shown label or either code contains the
// query; an empty query keeps all. `label` supplies the text for sorting too, so the order follows
// what the reader sees.
QStringList langPickKeys(const QString& query, const std::function<QString(const QString& key)>& label,
                         const QString& displayLanguage) {
  const QString q = query.trimmed().toLower();
  struct Row {
    QString key;
    QString sortText;
  };
  QList<Row> rows;
  for (const SubLang& lang : subLangs()) {
    const QString shown = label(lang.code);
    if (!q.isEmpty() && !lang.englishName.toLower().contains(q) && !lang.nativeName.toLower().contains(q) &&
        !shown.toLower().contains(q) && !lang.code.contains(q) && !lang.shortCode.contains(q))
      continue;
    rows.append({lang.code, shown.toLower()});
  }
  // Plain code order would put "Écossais" after "Zoulou": sort as the reader's language does.
  QCollator collator{QLocale(displayLanguage)};
  std::stable_sort(rows.begin(), rows.end(), [&collator](const Row& a, const Row& b) {
    const bool aOther = a.key == QStringLiteral("und");
    const bool bOther = b.key == QStringLiteral("und");
    // Puts "und" last whatever its label: it returns true only when `b` is that entry and `a` is
    // not.
    if (aOther != bOther) return bOther;
    return collator.compare(a.sortText, b.sortText) < 0;
  });
  QStringList keys;
  keys.reserve(rows.size());
  for (const Row& row : rows) keys.append(row.key);
  return keys;
}

// A track without lines is blank too, since `all_of` is true for an empty range. An embedded track
// has to be loaded before this says anything about its content.
bool subTrackIsBlank(const SubTrackData& track) {
  return std::all_of(track.lines.begin(), track.lines.end(),
                     [](const SubtitleLine& line) { return line.text.trimmed().isEmpty(); });
}

void SubtitleToolState::ensureTracks(const QStringList& streamLanguages) {
  if (tracksReady) return;
  tracksReady = true;
  for (qsizetype i = 0; i < streamLanguages.size(); ++i) {
    SubTrackData track;
    track.language = normaliseSubLang(streamLanguages[i]);
    // The position in the probe's list serves as the number of the subtitle stream, which
    // `extractEmbeddedTrack` later passes to ffmpeg.
    track.sourceIndex = int(i);
    tracks.append(std::move(track));
  }
}

// `seekTick` keeps its count, so the next selected line still produces a new value.
void SubtitleToolState::resetForNewInput() {
  tracks.clear();
  tracksReady = false;
  openTrack = -1;
  selectedLine = -1;
  lineText.clear();
  playheadMs = 0;
}

// Selects the first cue, or none in an empty track, and fills `lineText` to match. Unlike
// `selectLine` it asks for no seek.
bool SubtitleToolState::openLoaded(int track) {
  if (!validTrack(track) || !tracks[track].loaded) return false;
  openTrack = track;
  selectedLine = tracks[track].lines.isEmpty() ? -1 : 0;
  lineText = selectedLine == 0 ? tracks[track].lines.first().text : QString();
  return true;
}

void SubtitleToolState::closeTrack() {
  openTrack = -1;
  selectedLine = -1;
  lineText.clear();
}

void SubtitleToolState::selectLine(int line) {
  if (!validTrack(openTrack) || line < 0 || line >= tracks[openTrack].lines.size()) return;
  selectedLine = line;
  lineText = tracks[openTrack].lines[line].text;
  seekMs = tracks[openTrack].lines[line].startMs;
  // Raised even when the same line is chosen again, so the repeated seek can be told apart
  // although `seekMs` has not changed.
  ++seekTick;
}

void SubtitleToolState::setSelectedText(const QString& text) {
  // `lineText` follows only when a selected cue was really changed.
  if (mutateSelected([&text](SubtitleLine& line) { line.text = text; })) lineText = text;
}

void SubtitleToolState::setStartHere() {
  const qint64 at = clampCue(playheadMs);
  mutateSelected([at](SubtitleLine& line) { line.startMs = at; });
}

void SubtitleToolState::setEndHere() {
  const qint64 at = clampCue(playheadMs);
  mutateSelected([at](SubtitleLine& line) { line.endMs = at; });
}

void SubtitleToolState::nudge(int which, qint64 deltaMs) {
  mutateSelected([which, deltaMs](SubtitleLine& line) {
    // 0 moves the start and any other value the end. The result is clamped, so a start at 300
    // nudged by -500 lands on 0.
    qint64& field = which == 0 ? line.startMs : line.endMs;
    field = clampCue(field + deltaMs);
  });
}

void SubtitleToolState::addLine(qint64 durationMs) {
  if (!validTrack(openTrack)) return;
  // A new cue lasts two seconds, cut at the end of the media. With the playhead at 9000 and a
  // duration of 10000 it runs from 9000 to 10000; with an unknown duration it runs to 11000.
  const qint64 start = durationMs < 1 ? clampCue(playheadMs) : std::clamp<qint64>(playheadMs, 0, durationMs);
  const qint64 end = durationMs < 1 ? start + 2000 : std::clamp<qint64>(start + 2000, 0, durationMs);
  SubTrackData& track = tracks[openTrack];
  // Inserted where it belongs: the cues are kept sorted by start, and a long track is not sorted
  // again for one cue.
  const auto at = std::upper_bound(track.lines.begin(), track.lines.end(), start,
                                   [](qint64 ms, const SubtitleLine& line) { return ms < line.startMs; });
  // The position is turned into an index before the insertion, which makes the iterator invalid.
  qsizetype index = at - track.lines.begin();
  track.lines.insert(index, SubtitleLine{start, end, QString()});
  // The first blank cue at that start.
  while (index > 0 && track.lines[index - 1].startMs == start && track.lines[index - 1].text.isEmpty()) --index;
  // The new cue goes behind others with the same start. If blank cues already stood at 1 and 2, it
  // lands at 3 and the selection goes back to 1, so repeated adds at one position keep selecting
  // the same blank cue.
  selectedLine = int(index);
  track.edited = true;
  // The selected cue is blank whichever one was chosen, so this matches it.
  lineText.clear();
}

void SubtitleToolState::removeLine(int line) {
  if (!validTrack(openTrack) || line < 0 || line >= tracks[openTrack].lines.size()) return;
  SubTrackData& track = tracks[openTrack];
  track.lines.removeAt(line);
  track.edited = true;
  // Removing the last of three cues while it is selected moves the selection from 2 to 1. Once no
  // cue is left it becomes -1 and the text is empty.
  if (selectedLine >= track.lines.size()) selectedLine = int(track.lines.size()) - 1;
  lineText = selectedLine >= 0 ? track.lines[selectedLine].text : QString();
}

// The cues and their times stay, ready for new text. Until some is entered the track counts as
// blank and cannot be written.
void SubtitleToolState::clearOpenTrackText() {
  if (!validTrack(openTrack)) return;
  for (SubtitleLine& line : tracks[openTrack].lines) line.text.clear();
  tracks[openTrack].edited = true;
  lineText.clear();
}

// Start and end are clamped separately, so a shift past zero cannot be undone by the opposite one:
// a cue from 200 to 1500 moved by -1000 becomes 0 to 500, and moved back it is 1000 to 1500.
bool SubtitleToolState::shiftTrack(int track, qint64 deltaMs) {
  if (!validTrack(track) || !tracks[track].loaded) return false;
  for (SubtitleLine& line : tracks[track].lines) {
    line.startMs = clampCue(line.startMs + deltaMs);
    line.endMs = clampCue(line.endMs + deltaMs);
  }
  tracks[track].edited = true;
  return true;
}

// Appends a track and opens it. From a source track it takes the times with empty text, as a frame
// for a translation. A source that is not loaded has no times to give, so nothing is added and the
// result is false.
bool SubtitleToolState::addTrack(const QString& language, std::optional<int> copyFrom) {
  SubTrackData track;
  track.language = language;
  track.loaded = true;
  track.edited = true;
  if (copyFrom && validTrack(*copyFrom)) {
    if (!tracks[*copyFrom].loaded) return false;
    for (const SubtitleLine& line : tracks[*copyFrom].lines) track.lines.append({line.startMs, line.endMs, QString()});
  }
  tracks.append(std::move(track));
  return openLoaded(int(tracks.size()) - 1);
}

void SubtitleToolState::addLoadedTrack(const QString& language, QList<SubtitleLine> lines) {
  SubTrackData track;
  track.language = language;
  track.loaded = true;
  track.edited = true;
  track.lines = std::move(lines);
  tracks.append(std::move(track));
}

// The tracks behind the removed one move up, so the open index has to follow: with 3 open,
// removing 1 makes it 2. With nothing open, -1 lies below each valid index and stays.
void SubtitleToolState::removeTrack(int track) {
  if (!validTrack(track)) return;
  tracks.removeAt(track);
  if (track == openTrack) {
    closeTrack();
  } else if (track < openTrack) {
    --openTrack;
  }
}

void SubtitleToolState::renameTrack(int track, const QString& language) {
  if (!validTrack(track)) return;
  tracks[track].language = language;
  // A loaded track is written out as a file from now on. One that is not loaded is still taken
  // from the input, under its new language.
  tracks[track].edited = true;
}

// Goes from the surest sign to the weakest: a byte order mark, the NUL pattern of UTF-16, valid
// UTF-8, then Latin-1. Returns nothing for data that does not look like text.
std::optional<QString> decodeSubtitleBytes(const QByteArray& bytes) {
  QString text;
  if (bytes.startsWith("\xff\xfe") || bytes.startsWith("\xfe\xff")) {
    QStringDecoder decoder(bytes.startsWith("\xff\xfe") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
    text = decoder(bytes.mid(2));
    if (decoder.hasError()) return std::nullopt;
  } else if (const auto utf16 = bareUtf16(bytes)) {
    QStringDecoder decoder(*utf16);
    text = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
  } else {
    // NULs that do not fit the UTF-16 pattern mean that this is no text file.
    if (bytes.contains('\0')) return std::nullopt;
    const QByteArray body = bytes.startsWith("\xef\xbb\xbf") ? bytes.mid(3) : bytes;
    QStringDecoder utf8(QStringConverter::Utf8);
    text = utf8(body);
    // Not UTF-8: the older single-byte files are Latin-1 more often than anything else.
    if (utf8.hasError()) text = QString::fromLatin1(body);
  }
  // Latin-1 accepts any byte, so this check is what turns away binary data that contains no NUL.
  if (looksBinary(text)) return std::nullopt;
  return text;
}

// Lines are returned only together with `none`; each error leaves the list empty.
SubtitleReadResult readSubtitleFile(const QString& path) {
  SubtitleReadResult result;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    result.error = SubtitleReadError::binary;
    return result;
  }
  if (file.size() > kMaxSubtitleFileBytes) {
    result.error = SubtitleReadError::tooLarge;
    return result;
  }
  // Asks for one byte more than allowed, because the size reported above may not match what can be
  // read, for instance while the file grows. The extra byte shows that the limit was passed.
  const QByteArray bytes = file.read(kMaxSubtitleFileBytes + 1);
  if (bytes.size() > kMaxSubtitleFileBytes) {
    result.error = SubtitleReadError::tooLarge;
    return result;
  }
  const std::optional<QString> text = decodeSubtitleBytes(bytes);
  if (!text) {
    result.error = SubtitleReadError::binary;
    return result;
  }
  result.lines = conversion::parseSubtitles(*text);
  if (result.lines.isEmpty()) result.error = SubtitleReadError::noLines;
  return result;
}

QString subtitleReadErrorKey(SubtitleReadError error) {
  switch (error) {
    case SubtitleReadError::none: return {};
    case SubtitleReadError::noLines: return QStringLiteral("studio.subtitles.noLinesInFile");
    // A file that is too large shares its message with one that could not be opened or decoded.
    case SubtitleReadError::tooLarge:
    case SubtitleReadError::binary: return QStringLiteral("studio.subtitles.fileReadFailed");
  }
  return {};
}

// Lets ffmpeg convert one stream to an SRT file in a temporary folder and parses that. The folder
// is deleted when the coroutine ends, so the text is read completely before returning. Arguments
// are taken by value, as they must last through the run.
QCoro::Task<SubtitleExtraction> extractEmbeddedTrack(QString ffmpegPath, QString inputPath, int sourceIndex,
                                                    std::chrono::milliseconds timeLimit,
                                                    core::CancellationSignal cancel) {
  SubtitleExtraction result;
  QTemporaryDir folder(QDir(QDir::tempPath()).filePath(QStringLiteral("kvel_sub_XXXXXX")));
  if (!folder.isValid()) {
    result.errorKey = QStringLiteral("studio.subtitles.trackReadFailed");
    co_return result;
  }
  const QString output = folder.filePath(QStringLiteral("x.srt"));
  core::TimedRunOptions options;
  options.cancellation = cancel;
  // The stream specifier counts subtitle streams only: `sourceIndex` 1 becomes "0:s:1", the second
  // subtitle stream, wherever it stands among video and audio.
  const auto run = co_await core::ProcessHelper::runDirectWithTimeout(
      ffmpegPath,
      {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
       QStringLiteral("-y"), QStringLiteral("-i"), inputPath, QStringLiteral("-map"),
       QStringLiteral("0:s:") + QString::number(sourceIndex), QStringLiteral("-c:s"), QStringLiteral("srt"), output},
      timeLimit, options);
  if (run.isFailure()) {
    result.errorKey = QStringLiteral("studio.subtitles.trackReadFailed");
    co_return result;
  }
  // ffmpeg cannot turn picture subtitles into SRT text, so a run that ended with an error or left
  // no file is reported that way.
  if (run.dataOrNull()->exitCode != 0 || !QFileInfo(output).isFile()) {
    result.errorKey = QStringLiteral("studio.subtitles.imageBasedTrack");
    co_return result;
  }
  QFile file(output);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxExtractedBytes) {
    result.errorKey = QStringLiteral("studio.subtitles.trackReadFailed");
    co_return result;
  }
  result.lines = conversion::parseSubtitles(QString::fromUtf8(file.read(kMaxExtractedBytes)));
  co_return result;
}

// The name is made unique, so jobs do not share a folder. Returns nothing when it cannot be
// created.
std::optional<QString> makeSubtitleScratch(const QString& parent) {
  const QString base = parent.isEmpty() ? QDir::tempPath() : parent;
  QTemporaryDir folder(QDir(base).filePath(QStringLiteral("kvel_sub_XXXXXX")));
  if (!folder.isValid()) return std::nullopt;
  // The folder has to outlive this object, as the queued job reads from it later. From here on the
  // caller has to delete it.
  folder.setAutoRemove(false);
  return folder.path();
}

conversion::OutputFormat subtitleJobContainer(const QString& inputPath) {
  const std::optional<conversion::OutputFormat> format =
      conversion::outputFormatFromExtension(QFileInfo(inputPath).suffix());
  if (!format || conversion::category(*format) != conversion::OutputFormatCategory::video ||
      *format == conversion::OutputFormat::webm)
    return conversion::OutputFormat::mp4;
  return *format;
}

namespace {

// "trk_<code>_<n>.srt" in the job's own folder.
std::optional<QString> writeTrackFile(const SubTrackData& track, const QString& scratch, int n) {
  // An empty path would make QDir mean the current folder, and the file would land there.
  if (scratch.isEmpty()) return std::nullopt;
  // The number keeps two tracks of the same language apart.
  const QString path = QDir(scratch).filePath(QStringLiteral("trk_%1_%2.srt").arg(subLangFileCode(track.language)).arg(n));
  if (!writeSrt(path, track.lines)) return std::nullopt;
  return path;
}

}  // namespace

// Makes one entry per track, in list order. The first blank or unwritable track ends the plan with
// an error; files written before it stay in the scratch folder, which the caller removes.
SubtitleJobPlan planSubtitleMux(const QList<SubTrackData>& tracks, const QString& inputPath, const QString& scratch) {
  SubtitleJobPlan plan;
  if (tracks.isEmpty()) {
    plan.errorKey = QStringLiteral("studio.subtitles.needTrack");
    return plan;
  }
  std::vector<conversion::SubtitleTrackSpec> specs;
  for (qsizetype i = 0; i < tracks.size(); ++i) {
    const SubTrackData& track = tracks[i];
    conversion::SubtitleTrackSpec spec;
    // Stream tags are short words; anything longer or stranger is written as "und".
    spec.language = subLangFileCode(track.language) == track.language || findSubLang(track.language)
                        ? track.language
                        : QStringLiteral("und");
    if (const SubLang* lang = findSubLang(track.language)) spec.title = lang->englishName;
    // Taken straight from the input when nothing was changed, or when only the language of an
    // unloaded track was: its lines are not in memory, so there is nothing to write. A loaded and
    // edited track is written as a file, as is one without a source stream.
    const bool byIndex = track.sourceIndex && (!track.edited || !track.loaded);
    if (byIndex) {
      spec.sourceIndex = *track.sourceIndex;
    } else {
      // Checked only for tracks that are written; a stream taken by index may have no lines here
      // simply because it was not loaded.
      if (subTrackIsBlank(track)) {
        plan.errorKey = QStringLiteral("studio.subtitles.trackEmptyNamed");
        plan.emptyLanguage = track.language;
        return plan;
      }
      const std::optional<QString> file = writeTrackFile(track, scratch, int(i));
      if (!file) {
        plan.errorKey = QStringLiteral("studio.subtitles.prepareFailed");
        return plan;
      }
      spec.filePath = *file;
    }
    specs.push_back(std::move(spec));
  }
  conversion::ConversionConfig config;
  config.outputFormat = subtitleJobContainer(inputPath);
  config.subtitleTracks = std::move(specs);
  plan.config = std::move(config);
  return plan;
}

// Expects a loaded track, as one without lines is refused as blank. The single file goes into
// `subtitlePath`, not into the track list that a mux fills.
SubtitleJobPlan planSubtitleBurn(const SubTrackData& track, const QString& inputPath, const QString& scratch) {
  SubtitleJobPlan plan;
  if (subTrackIsBlank(track)) {
    plan.errorKey = QStringLiteral("studio.subtitles.trackEmpty");
    return plan;
  }
  const std::optional<QString> file = writeTrackFile(track, scratch, 0);
  if (!file) {
    plan.errorKey = QStringLiteral("studio.subtitles.prepareFailed");
    return plan;
  }
  conversion::ConversionConfig config;
  config.outputFormat = subtitleJobContainer(inputPath);
  // The text becomes part of the picture, so the video has to be encoded again, while the audio
  // can be copied.
  config.videoCodec = conversion::VideoCodecOption::h264;
  config.crf = 20;
  config.encoderPreset = QStringLiteral("medium");
  config.audioCodec = conversion::AudioCodecOption::copy;
  config.subtitlePath = *file;
  plan.config = std::move(config);
  return plan;
}

// Writes beside existing files instead of over them. For "film.mkv" and the code "en" it tries
// "film.en.srt", then "film.en.1.srt", "film.en.2.srt" and so on.
SubtitleExport exportSubTrack(const SubTrackData& track, const QString& inputPath, const QString& folder) {
  SubtitleExport result;
  if (subTrackIsBlank(track)) {
    result.errorKey = QStringLiteral("studio.subtitles.trackEmpty");
    return result;
  }
  const QDir dir(folder);
  // Cuts only the last extension: "film.part1.mkv" gives "film.part1".
  const QString base = QFileInfo(inputPath).completeBaseName();
  const QString code = subLangFileCode(track.language);
  QString path = dir.filePath(base + u'.' + code + QStringLiteral(".srt"));
  // `exists` follows links and is false for one whose target is gone, so links are tested as well
  // and their names count as taken.
  for (int n = 1; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n) {
    // Bounds the search: once the name numbered 10000 is taken too, the export fails instead of
    // looping on.
    if (n > 10000) {
      result.errorKey = QStringLiteral("studio.subtitles.saveSrtFailed");
      return result;
    }
    path = dir.filePath(QStringLiteral("%1.%2.%3.srt").arg(base, code).arg(n));
  }
  if (!writeSrt(path, track.lines)) {
    result.errorKey = QStringLiteral("studio.subtitles.saveSrtFailed");
    return result;
  }
  result.path = path;
  return result;
}

}  // namespace app::studio
