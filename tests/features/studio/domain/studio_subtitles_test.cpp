/*
 * Checks the studio's subtitle tool at two levels: value tests for language codes, cue edits, file
 * import, export and job planning, then fixture tests that run real ffmpeg and ffprobe. A
 * SubtitleToolState gathers tracks, either as unread entries taken from stream tags or loaded with
 * cues. The planners turn those tracks into a conversion config and put cue files in a scratch
 * folder, the fixture's queue runs the config, and the result is read back from disk. Cue times
 * are whole milliseconds throughout. The fixture tests call ffmpeg and ffprobe by bare name and
 * also expect ffmpeg at /usr/bin/ffmpeg.
 */
#include "features/studio/domain/studio_subtitles.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/studio/studio_real_probe.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStringEncoder>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>

namespace app::studio {
namespace {

using conversion::SubtitleLine;
using testing::awaitTask;
using testing::runUntil;
using namespace std::chrono_literals;

// Blocks for up to 180 s and returns standard output as raw bytes, which lets callers take either
// JSON text or raw video pixels from it. The exit code is optional, and a crash is told apart from
// a normal end by -1.
QByteArray runProgram(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(180000);
  if (exitCode) *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return process.readAllStandardOutput();
}

// The shared flags go before the caller's arguments: -nostdin keeps ffmpeg from waiting on the
// console, and -y lets it overwrite an output that already exists instead of asking.
bool ffmpeg(const QStringList& arguments) {
  int code = -1;
  runProgram(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                               QStringLiteral("-y")} + arguments,
         &code);
  return code == 0;
}

// The extra options go before the file name. Parsing runs with exceptions turned off, so output
// that is not JSON gives a discarded value here and does not throw at this point.
nlohmann::json ffprobeJson(const QString& file, const QStringList& extra) {
  const QByteArray out = runProgram(QStringLiteral("ffprobe"), QStringList{QStringLiteral("-v"), QStringLiteral("error"),
                                                                        QStringLiteral("-of"), QStringLiteral("json")} +
                                                               extra + QStringList{file});
  return nlohmann::json::parse(out.toStdString(), nullptr, false);
}

// Writes the bytes unchanged, which the encoding cases rely on, and returns the path so that the
// call can be nested in another. Opening with WriteOnly truncates, so the same name can be used
// again for each case, and the file is flushed and closed when the function returns.
QString writeText(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  return path;
}

// The last row is the undetermined language, whose codes run both ways: "sub" normalises to "und",
// and "und" becomes "sub" in a file name.
TEST(StudioSubLangTest, TheTableHasItsRowsAndNamesReadAsTheyShould) {
  ASSERT_EQ(subLangs().size(), 91);
  EXPECT_EQ(subLangs().first().code, QStringLiteral("afr"));
  EXPECT_EQ(subLangs().last().code, QStringLiteral("und"));
  EXPECT_EQ(subLangs().last().shortCode, QStringLiteral("sub"));
  EXPECT_EQ(findSubLang(QStringLiteral("ger"))->nativeName, QStringLiteral("Deutsch"));
  EXPECT_EQ(subLangAliases().size(), 19);

  // Blank text becomes "und", case is folded, and short or alternative codes lead to one key: "DE"
  // gives "ger" and "zho" gives "chi". A code the table does not have is kept in lower case, as
  // "XX" to "xx", so an unusual tag is not lost.
  const std::pair<QString, QString> normalised[] = {
      {QStringLiteral("   "), QStringLiteral("und")}, {QStringLiteral("DE"), QStringLiteral("ger")},
      {QStringLiteral("zho"), QStringLiteral("chi")}, {QStringLiteral("sub"), QStringLiteral("und")},
      {QStringLiteral("XX"), QStringLiteral("xx")},   {QStringLiteral("fra"), QStringLiteral("fre")},
      {QStringLiteral("en"), QStringLiteral("eng")},  {QStringLiteral("fil"), QStringLiteral("fil")},
      {QStringLiteral("pt-BR"), QStringLiteral("pt-br")},
  };
  for (const auto& [text, key] : normalised) EXPECT_EQ(normaliseSubLang(text), key) << text.toStdString();

  // What reaches a file name or a stream tag is a short word of [a-z0-9-].
  const std::pair<QString, QString> fileCodes[] = {
      {QStringLiteral("eng"), QStringLiteral("en")},      {QStringLiteral("und"), QStringLiteral("sub")},
      {QStringLiteral("pt-br"), QStringLiteral("pt-br")}, {QStringLiteral("../x"), QStringLiteral("und")},
      {QStringLiteral("../../x"), QStringLiteral("und")}, {QString(300, u'a'), QStringLiteral("und")},
      {QStringLiteral("-map"), QStringLiteral("und")},    {QStringLiteral("a/b"), QStringLiteral("und")},
  };
  // A path separator, a leading dash or an overlong word is replaced as a whole by "und", not
  // trimmed to its usable part. That differs from a track whose language really is "und", which
  // gives "sub".
  for (const auto& [language, code] : fileCodes) EXPECT_EQ(subLangFileCode(language), code) << language.toStdString();
  // The engine takes two-letter codes. Both "und" and a code outside the table, such as "xx", turn
  // into "auto", although normalising keeps "xx" as it is.
  EXPECT_EQ(subLangEngineCode(QStringLiteral("ger")), QStringLiteral("de"));
  EXPECT_EQ(subLangEngineCode(QStringLiteral("und")), QStringLiteral("auto"));
  EXPECT_EQ(subLangEngineCode(QStringLiteral("xx")), QStringLiteral("auto"));
}

// Gives a state whose only track is loaded and open at index 0, which the edit calls below need
// because they take no track argument. An empty cue list can be opened too.
SubtitleToolState openTrackWith(QList<SubtitleLine> lines) {
  SubtitleToolState state;
  state.addLoadedTrack(QStringLiteral("eng"), std::move(lines));
  EXPECT_TRUE(state.openLoaded(0));
  return state;
}

// Tracks made from stream tags start unread: they hold a normalised language and the stream's
// zero-based position among the subtitle streams, but no cues. A missing tag becomes "und" and
// still takes its position, so later indices do not slip.
TEST(StudioSubtitleEditTest, EmbeddedTracksComeFromTheStreamTagsOnce) {
  SubtitleToolState state;
  state.ensureTracks({QStringLiteral("eng"), QStringLiteral("fra"), QString()});
  ASSERT_EQ(state.tracks.size(), 3);
  EXPECT_EQ(state.tracks[1].language, QStringLiteral("fre"));
  EXPECT_EQ(state.tracks[2].language, QStringLiteral("und"));
  EXPECT_EQ(state.tracks[2].sourceIndex, 2);
  EXPECT_FALSE(state.tracks[0].loaded);
  // A second call with a shorter list leaves the three tracks alone, so calling it again cannot
  // drop tracks that are already there.
  state.ensureTracks({QStringLiteral("eng")});
  EXPECT_EQ(state.tracks.size(), 3);
  // Forty streams are forty tracks.
  QStringList forty;
  for (int i = 0; i < 40; ++i) forty << QStringLiteral("eng");
  SubtitleToolState many;
  many.ensureTracks(forty);
  EXPECT_EQ(many.tracks.size(), 40);
  EXPECT_EQ(many.tracks.last().sourceIndex, 39);
}

TEST(StudioSubtitleEditTest, AddingACueFollowsThePlayheadAndTheDuration) {
  struct Case {
    qint64 playhead, duration, start, end;
  };
  // The start is the playhead held between 0 and the duration, and the end is 2000 ms later, cut
  // at the duration. A duration of 0 sets no upper limit. So 5000 with duration 6000 gives 5000 to
  // 6000 rather than 7000, and 9000 with 6000 gives an empty cue at 6000.
  const Case cases[] = {{5000, 0, 5000, 7000}, {5000, 6000, 5000, 6000}, {9000, 6000, 6000, 6000}, {-50, 0, 0, 2000}};
  for (const Case& c : cases) {
    SubtitleToolState state = openTrackWith({});
    state.playheadMs = c.playhead;
    state.addLine(c.duration);
    ASSERT_EQ(state.tracks[0].lines.size(), 1);
    EXPECT_EQ(state.tracks[0].lines[0].startMs, c.start) << c.playhead;
    EXPECT_EQ(state.tracks[0].lines[0].endMs, c.end) << c.playhead;
    EXPECT_TRUE(state.tracks[0].edited);
  }
  // At the start of an existing blank cue the first of the two is selected.
  SubtitleToolState state = openTrackWith({{1000, 2000, QStringLiteral("a")}, {3000, 4000, QString()}, {5000, 6000, QStringLiteral("c")}});
  // The new cue starts at 3000 like the blank one already there, so the starts become 1000, 3000,
  // 3000, 5000 and the first of the equal pair has index 1.
  state.playheadMs = 3000;
  state.addLine(0);
  EXPECT_EQ(state.selectedLine, 1);
  EXPECT_EQ(state.tracks[0].lines.size(), 4);
  // The comparison is strict, so the two equal starts at 3000 still count as sorted.
  EXPECT_TRUE(std::is_sorted(state.tracks[0].lines.begin(), state.tracks[0].lines.end(),
                             [](const SubtitleLine& a, const SubtitleLine& b) { return a.startMs < b.startMs; }));
}

// Walks one state through a chain of edits, each step starting from the values the step before
// left behind, so the order of the calls matters to every expected number.
TEST(StudioSubtitleEditTest, NudgesShiftsAndRemovalsKeepToTheirRules) {
  SubtitleToolState state = openTrackWith({{30, 1000, QStringLiteral("a")}, {200, 900, QStringLiteral("b")}});
  // The first argument picks the edge, 0 for the start and 1 for the end, and the second is the
  // change in milliseconds. The first cue is the one edited without any selectLine call. Here 30 -
  // 100 would be negative and is held at 0.
  state.nudge(0, -100);
  EXPECT_EQ(state.tracks[0].lines[0].startMs, 0);
  state.nudge(0, 5000);  // past the end: allowed, the panel warns
  EXPECT_EQ(state.tracks[0].lines[0].startMs, 5000);
  // The end has an upper limit of kMaxCueMs, so a huge step stops exactly there.
  state.nudge(1, kMaxCueMs * 4);
  EXPECT_EQ(state.tracks[0].lines[0].endMs, kMaxCueMs);
  // Each edge is moved and held at 0 on its own: the second cue goes from 200..900 to 0..400 and
  // so loses 300 ms of its length. The first cue started at 5000 by then yet keeps index 0, which
  // shows that neither nudging nor shifting sorts the cues again.
  ASSERT_TRUE(state.shiftTrack(0, -500));
  EXPECT_EQ(state.tracks[0].lines[1].startMs, 0);
  EXPECT_EQ(state.tracks[0].lines[1].endMs, 400);
  state.playheadMs = 1234;
  // Selecting a cue puts its start, 0, into seekMs but leaves playheadMs at 1234, and the next two
  // calls read the playhead.
  state.selectLine(1);
  EXPECT_EQ(state.seekMs, 0);
  state.setStartHere();
  // Both edges end up on the same playhead, so a cue without length is accepted while editing.
  state.setEndHere();
  EXPECT_EQ(state.tracks[0].lines[1].startMs, 1234);
  EXPECT_EQ(state.tracks[0].lines[1].endMs, 1234);
  // The typed text is stored with its outer spaces; trimming it would change what the user sees
  // while typing.
  state.setSelectedText(QStringLiteral(" typed "));
  EXPECT_EQ(state.tracks[0].lines[1].text, QStringLiteral(" typed "));
  // Selection and lineText have to move together. After the second cue goes, the remaining one is
  // selected and its text shown; after the last one goes, the selection is -1 and the text is
  // empty.
  state.removeLine(1);
  EXPECT_EQ(state.selectedLine, 0);
  EXPECT_EQ(state.lineText, QStringLiteral("a"));
  state.removeLine(0);
  EXPECT_EQ(state.selectedLine, -1);
  EXPECT_TRUE(state.lineText.isEmpty());

  // Removing a track above the open one keeps it open; removing the open one closes it.
  SubtitleToolState tracks;
  tracks.addLoadedTrack(QStringLiteral("eng"), {{0, 1, QStringLiteral("x")}});
  tracks.addLoadedTrack(QStringLiteral("spa"), {{0, 1, QStringLiteral("y")}});
  ASSERT_TRUE(tracks.openLoaded(1));
  // openTrack is an index, so it has to drop from 1 to 0 when the track before it goes. Left at 1
  // it would point past the end of the list.
  tracks.removeTrack(0);
  EXPECT_EQ(tracks.openTrack, 0);
  EXPECT_EQ(tracks.tracks[tracks.openTrack].language, QStringLiteral("spa"));
  tracks.removeTrack(0);
  EXPECT_EQ(tracks.openTrack, -1);
  // Copying the timings of a track whose cues were never read adds nothing.
  SubtitleToolState embedded;
  embedded.ensureTracks({QStringLiteral("eng")});
  EXPECT_FALSE(embedded.addTrack(QStringLiteral("fre"), 0));
  EXPECT_EQ(embedded.tracks.size(), 1);
}

// Each table case is written under the same name, in.sub, so the format and the encoding have to
// be found from the bytes and not from the extension.
TEST(StudioSubtitleImportTest, FilesOfEveryKindReadOrAreRefusedWithAReason) {
  testing::TempDir dir;
  const QString srt = QString::fromUtf8("1\n00:00:01,000 --> 00:00:02,500\nHällo\n\n2\n00:00:03,000 --> 00:00:04,000\nzwei\n");
  // These encoders write no byte order mark by default. The cases that need one put it in front by
  // hand, and the bare case uses the encoder's output as it is.
  QStringEncoder utf16le(QStringConverter::Utf16LE);
  QStringEncoder utf16be(QStringConverter::Utf16BE);
  struct Case {
    const char* name;
    QByteArray bytes;
    SubtitleReadError error;
    int cues;
    QString firstText;
  };
  // The override block {\b1} has to vanish from the text and \N has to become a real line break,
  // which gives "Bold" and "line" on two lines.
  const QByteArray ass =
      "[Script Info]\nScriptType: v4.00+\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
      "MarginV, Effect, Text\nDialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,{\\b1}Bold\\Nline\n";
  // WebVTT allows the hours to be left out, so a time such as 01:02.000 means minutes and seconds.
  const QByteArray vtt = "WEBVTT\n\n00:01.000 --> 00:02.500\nno hours\n\n01:02.000 --> 01:03.000\nsecond\n";
  // The SRT rows hold the same two cues in different encodings. In Latin-1 the "ä" is a single
  // byte that is not valid UTF-8 in that place, so the reader has to fall back. The PNG row gives
  // its length of 20 because the literal holds zero bytes that would otherwise end it. The
  // control-byte row has no zero byte and is still refused as binary, whereas plain words and an
  // empty file are readable but hold no cues.
  const Case cases[] = {
      {"srt utf-8", srt.toUtf8(), SubtitleReadError::none, 2, QString::fromUtf8("Hällo")},
      {"srt utf-8 bom", "\xef\xbb\xbf" + srt.toUtf8(), SubtitleReadError::none, 2, QString::fromUtf8("Hällo")},
      {"srt utf-16le bom", "\xff\xfe" + QByteArray(utf16le(srt)), SubtitleReadError::none, 2, QString::fromUtf8("Hällo")},
      {"srt utf-16be bom", "\xfe\xff" + QByteArray(utf16be(srt)), SubtitleReadError::none, 2, QString::fromUtf8("Hällo")},
      {"srt utf-16le bare", QByteArray(utf16le(srt)), SubtitleReadError::none, 2, QString::fromUtf8("Hällo")},
      {"srt latin-1", srt.toLatin1(), SubtitleReadError::none, 2, QString::fromUtf8("Hällo")},
      {"ass", ass, SubtitleReadError::none, 1, QStringLiteral("Bold\nline")},
      {"vtt without hours", vtt, SubtitleReadError::none, 2, QStringLiteral("no hours")},
      {"png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20) + QByteArray(4000, '\x01'), SubtitleReadError::binary, 0, {}},
      {"control bytes", QByteArray(4000, '\x02'), SubtitleReadError::binary, 0, {}},
      {"no cues", "just some words\n", SubtitleReadError::noLines, 0, {}},
      {"empty", "", SubtitleReadError::noLines, 0, {}},
  };
  for (const Case& c : cases) {
    const SubtitleReadResult read = readSubtitleFile(writeText(dir.filePath(QStringLiteral("in.sub")), c.bytes));
    EXPECT_EQ(read.error, c.error) << c.name;
    // This has to stop the test on a mismatch, because first() on the next line needs a list that
    // is not empty.
    ASSERT_EQ(read.lines.size(), c.cues) << c.name;
    if (c.cues > 0) EXPECT_EQ(read.lines.first().text, c.firstText) << c.name;
  }
  const SubtitleReadResult vttRead = readSubtitleFile(writeText(dir.filePath(QStringLiteral("v.vtt")), vtt));
  ASSERT_EQ(vttRead.lines.size(), 2);
  // 01:02.000 is 1 * 60000 + 2000 = 62000 ms; read as hours and minutes it would be far larger.
  EXPECT_EQ(vttRead.lines[1].startMs, 62000);
  EXPECT_EQ(vttRead.lines[1].endMs, 63000);
  // Larger than any subtitle file: refused before it is read.
  QFile big(dir.filePath(QStringLiteral("big.srt")));
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  // Growing the file with resize() sets its length without the test building the content in
  // memory. The size is one byte over the limit.
  ASSERT_TRUE(big.resize(kMaxSubtitleFileBytes + 1));
  big.close();
  EXPECT_EQ(readSubtitleFile(big.fileName()).error, SubtitleReadError::tooLarge);
  EXPECT_EQ(subtitleReadErrorKey(SubtitleReadError::tooLarge), QStringLiteral("studio.subtitles.fileReadFailed"));
}

// Exported names are made of the input's base name, the file code of the language and .srt, so
// "eng" shows up as "en".
TEST(StudioSubtitleExportTest, NamesCountUpAndStrangeTagsStayInTheFolder) {
  testing::TempDir dir;
  const QString out = dir.filePath(QStringLiteral("out"));
  QDir().mkpath(out);
  SubTrackData track;
  track.language = QStringLiteral("eng");
  track.loaded = true;
  track.lines = {{0, 1000, QStringLiteral("hello")}, {1000, 2000, QStringLiteral("  ")}};
  const QString input = dir.filePath(QStringLiteral("name.mkv"));
  const SubtitleExport first = exportSubTrack(track, input, out);
  // The same export again must not overwrite the first file. The counter goes between the language
  // code and the extension, giving name.en.1.srt.
  const SubtitleExport second = exportSubTrack(track, input, out);
  ASSERT_TRUE(first.path && second.path);
  EXPECT_EQ(QFileInfo(*first.path).fileName(), QStringLiteral("name.en.srt"));
  EXPECT_EQ(QFileInfo(*second.path).fileName(), QStringLiteral("name.en.1.srt"));
  // The blank cue is left out.
  const SubtitleReadResult written = readSubtitleFile(*first.path);
  ASSERT_EQ(written.lines.size(), 1);
  EXPECT_EQ(written.lines[0].text, QStringLiteral("hello"));

  // With each of these tags the export still succeeds, and the test compares the folder the file
  // landed in with the requested one. The loop reuses the track, so just the language differs
  // between rounds.
  for (const QString& tag : {QStringLiteral("../x"), QStringLiteral("../../x"), QStringLiteral("/etc/x")}) {
    track.language = tag;
    const SubtitleExport strange = exportSubTrack(track, input, out);
    ASSERT_TRUE(strange.path) << tag.toStdString();
    EXPECT_EQ(QFileInfo(*strange.path).absolutePath(), QFileInfo(out).absoluteFilePath()) << tag.toStdString();
  }
  // These are the places one level above the output folder where a tag used as a path could have
  // put the file.
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("x.srt"))));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("name.x.srt"))));
  // When leaving out blank cues leaves nothing, the export reports an error key instead of writing
  // an empty file.
  track.lines = {{0, 1, QStringLiteral(" ")}};
  EXPECT_EQ(exportSubTrack(track, input, out).errorKey, QStringLiteral("studio.subtitles.trackEmpty"));
}

TEST(StudioSubtitlePlanTest, ContainersAndTrackSpecsFollowTheTracks) {
  const std::pair<QString, conversion::OutputFormat> containers[] = {
      {QStringLiteral("a.mkv"), conversion::OutputFormat::mkv}, {QStringLiteral("a.MOV"), conversion::OutputFormat::mov},
      {QStringLiteral("a.webm"), conversion::OutputFormat::mp4}, {QStringLiteral("a.mp3"), conversion::OutputFormat::mp4},
      {QStringLiteral("a.xyz"), conversion::OutputFormat::mp4}, {QStringLiteral("a"), conversion::OutputFormat::mp4},
  };
  // Matroska and MOV inputs keep their container whatever the case of the extension. The other
  // inputs listed, including WebM, audio, an unknown extension and none at all, go to MP4.
  for (const auto& [input, format] : containers) EXPECT_EQ(subtitleJobContainer(input), format) << input.toStdString();

  testing::TempDir dir;
  // An empty track list is refused with its own key, apart from the key for a track that has no
  // text.
  EXPECT_EQ(planSubtitleMux({}, QStringLiteral("a.mkv"), dir.path()).errorKey, QStringLiteral("studio.subtitles.needTrack"));
  SubtitleToolState state;
  state.ensureTracks({QStringLiteral("eng"), QStringLiteral("spa")});
  // Renamed before its cues were read: copied by index under the new tag.
  state.renameTrack(1, QStringLiteral("ger"));
  state.addLoadedTrack(QStringLiteral("../x"), {{0, 1000, QStringLiteral("new")}});
  // The planner treats the two kinds of track differently. Unread ones are passed on by source
  // index, with language and title taken from their current tag, so the rename to "ger" needs no
  // cues. The loaded one is written to a file in the given folder, and its tag "../x" is reduced
  // to "und".
  const SubtitleJobPlan plan = planSubtitleMux(state.tracks, QStringLiteral("a.mkv"), dir.path());
  ASSERT_TRUE(plan.config) << plan.errorKey.toStdString();
  const auto& specs = *plan.config->subtitleTracks;
  ASSERT_EQ(specs.size(), 3u);
  EXPECT_EQ(specs[0].sourceIndex, 0);
  EXPECT_EQ(specs[0].language, QStringLiteral("eng"));
  EXPECT_EQ(specs[0].title, QStringLiteral("English"));
  EXPECT_EQ(specs[1].sourceIndex, 1);
  EXPECT_EQ(specs[1].language, QStringLiteral("ger"));
  EXPECT_EQ(specs[1].title, QStringLiteral("German"));
  ASSERT_TRUE(specs[2].filePath);
  EXPECT_EQ(specs[2].language, QStringLiteral("und"));
  EXPECT_EQ(QFileInfo(*specs[2].filePath).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());

  // One loaded track with nothing but blank cues fails the whole plan, and the result names its
  // language for the message. The unread tracks have no cues in the state either, but they do not
  // count as empty.
  state.addLoadedTrack(QStringLiteral("fre"), {{0, 1000, QStringLiteral(" ")}});
  const SubtitleJobPlan blank = planSubtitleMux(state.tracks, QStringLiteral("a.mkv"), dir.path());
  EXPECT_FALSE(blank.config);
  EXPECT_EQ(blank.errorKey, QStringLiteral("studio.subtitles.trackEmptyNamed"));
  EXPECT_EQ(blank.emptyLanguage, QStringLiteral("fre"));
}

TEST(StudioSubtitleScratchTest, AJobsFolderIsPrivate) {
  testing::TempDir dir;
  const std::optional<QString> folder = makeSubtitleScratch(dir.path());
  ASSERT_TRUE(folder);
  EXPECT_TRUE(QFileInfo(*folder).fileName().startsWith(QStringLiteral("kvel_sub_")));
  // Masking with the two read flags and comparing with no permissions means that neither the group
  // nor other users can read the folder.
  EXPECT_EQ(QFileInfo(*folder).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
  // A second call under the same parent gives another folder, so two jobs do not write over each
  // other's cue files.
  EXPECT_NE(makeSubtitleScratch(dir.path()), folder);
}

// Real ffmpeg, a real queue and database: the subtitle tool's jobs from tracks to files.
class StudioSubtitleJobsTest : public testing::TempDirTest {
 protected:
  // The base class goes first because tempDir() is used for the database path. Both the database
  // and the repository must exist before the queue that is built on them.
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
    const auto locate = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("/usr/bin/ffmpeg"); };
    repository_ = std::make_unique<conversion::ConversionRepositoryImpl>(
        conversion::ConversionDatasource::create(locate, QPointer<core::ProcessWorkAdmissionGate>(&gate_)));
    conversion::ConversionToolAccess access;
    access.ffmpegPath = locate;
    // Repair reports failure, so no test can end up running an ffmpeg other than the fixed one.
    access.repairFfmpeg = []() -> QCoro::Task<bool> { co_return false; };
    conversion::ConversionQueueOptions options;
    // A fixed count keeps the queue's setup independent of the machine that runs the tests.
    options.processorCount = [] { return 1; };
    queue_ = std::make_unique<conversion::ConversionQueueNotifier>(*repository_, *db_, std::move(access), gate_,
                                                                   [] { return false; }, [] {}, options);
    // Jobs may be added once the queue has finished loading, so the fixture waits here and not in
    // each test.
    awaitTask(queue_->waitUntilLoaded());
  }
  // The queue was built on the database, so it goes first, and a short pause gives its remaining
  // work time to finish before the database is closed. The null check covers a set-up that stopped
  // before the database was made.
  void TearDown() override {
    queue_.reset();
    testing::runFor(50ms);
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // A 4 s clip of a flat picture with a tone and two SRT tracks tagged eng and spa.
  QString clipWithTwoTracks() {
    const QString eng = writeText(tempDir().filePath(QStringLiteral("eng.srt")),
                                  "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:02,000 --> 00:00:03,000\nWorld\n");
    const QString spa = writeText(tempDir().filePath(QStringLiteral("spa.srt")), "1\n00:00:01,000 --> 00:00:02,000\nHola\n");
    const QString clip = tempDir().filePath(QStringLiteral("clip.mkv"));
    // The order of the inputs fixes the maps: 0 is the picture, 1 the tone, 2 the English cues and
    // 3 the Spanish ones. SRT files carry no language, so the tags are set per subtitle stream,
    // and a probe then finds eng at subtitle index 0 and spa at 1.
    EXPECT_TRUE(ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("color=c=0x305080:s=320x180:r=25:d=4"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                        QStringLiteral("-i"), QStringLiteral("sine=f=440:d=4"), QStringLiteral("-i"), eng,
                        QStringLiteral("-i"), spa, QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"),
                        QStringLiteral("1:a"), QStringLiteral("-map"), QStringLiteral("2:s"), QStringLiteral("-map"),
                        QStringLiteral("3:s"), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-c:a"),
                        QStringLiteral("aac"), QStringLiteral("-c:s"), QStringLiteral("srt"),
                        QStringLiteral("-metadata:s:s:0"), QStringLiteral("language=eng"),
                        QStringLiteral("-metadata:s:s:1"), QStringLiteral("language=spa"), clip}));
    return clip;
  }

  // Queues one job, waits until it reaches a final state and returns it. A job that is not
  // admitted comes back as a default-constructed one, so callers have to check the status before
  // they use the output path.
  conversion::ConversionJob runJob(const conversion::ConversionConfig& config, const QString& input, const QString& suffix) {
    conversion::ConversionQueueRequest request;
    request.suffix = suffix;
    request.outputDir = tempDir().filePath(QStringLiteral("out"));
    QDir().mkpath(*request.outputDir);
    auto admitted = awaitTask(queue_->addToQueue(config, input, QStringLiteral("subtitles"), request));
    // The streamed message is evaluated just when the check fails, so the exception is not
    // dereferenced after a success.
    EXPECT_TRUE(admitted.isSuccess()) << admitted.exceptionOrNull()->toString().toStdString();
    if (!admitted.isSuccess()) return {};
    const QString id = admitted.dataOrThrow().id;
    // Failed and cancelled end the wait as well as completed. Without them a failed job would use
    // up the full 120 s before its error message could be shown.
    EXPECT_TRUE(runUntil(
        [&] {
          const std::optional<conversion::ConversionJob> job = queue_->job(id);
          return job && (job->status == conversion::ConversionStatus::completed ||
                         job->status == conversion::ConversionStatus::failed ||
                         job->status == conversion::ConversionStatus::cancelled);
        },
        120s));
    return queue_->job(id).value_or(conversion::ConversionJob{});
  }

  // The share of the lower quarter's pixels that differ clearly between two frames, 0..1.
  static double lowerBandDifference(const QString& a, double atA, const QString& b, double atB) {
    // Cuts the bottom quarter out of one frame as 8-bit gray, so each byte is one pixel: a 320x180
    // clip gives 320 * 45 = 14400 bytes. With -ss before -i, the seek is done on the input.
    const auto frame = [](const QString& file, double at) {
      return runProgram(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                               QStringLiteral("-ss"), QString::number(at), QStringLiteral("-i"), file,
                                               QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-vf"),
                                               QStringLiteral("crop=iw:ih/4:0:ih*3/4,format=gray"), QStringLiteral("-f"),
                                               QStringLiteral("rawvideo"), QStringLiteral("-")});
    };
    const QByteArray x = frame(a, atA);
    const QByteArray y = frame(b, atB);
    // A missing frame or two different sizes give -1, a value outside the 0..1 range that callers
    // have to rule out when they test an upper bound.
    if (x.isEmpty() || x.size() != y.size()) return -1;
    qsizetype changed = 0;
    // The bytes go through quint8 because char may be signed, which would turn bright pixels
    // negative. The threshold of 40 gray levels ignores the small differences that encoding the
    // picture again leaves behind.
    for (qsizetype i = 0; i < x.size(); ++i) changed += std::abs(int(quint8(x[i])) - int(quint8(y[i]))) > 40;
    return double(changed) / double(x.size());
  }

  // Members are destroyed in reverse order, so the gate, which both the repository and the queue
  // are given, is declared first and outlives them.
  core::ProcessWorkAdmissionGate gate_;
  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<conversion::ConversionRepositoryImpl> repository_;
  std::unique_ptr<conversion::ConversionQueueNotifier> queue_;
};

// Takes one track of each kind through a single job: an embedded one that was read and edited, an
// embedded one left unread, and a new one made from typed cues.
TEST_F(StudioSubtitleJobsTest, EditedShiftedAndNewTracksAreMuxedIntoACopy) {
  const QString clip = clipWithTwoTracks();
  StudioRealProbe prober;
  const auto info = awaitTask(prober.probe()(clip));
  ASSERT_TRUE(info.isSuccess());
  SubtitleToolState state;
  state.ensureTracks(info.dataOrThrow().subtitleLanguages);
  ASSERT_EQ(state.tracks.size(), 2);
  EXPECT_EQ(state.tracks[0].language, QStringLiteral("eng"));
  EXPECT_EQ(state.tracks[1].language, QStringLiteral("spa"));

  const SubtitleExtraction eng = awaitTask(extractEmbeddedTrack(QStringLiteral("/usr/bin/ffmpeg"), clip, 0, 30s));
  ASSERT_TRUE(eng.errorKey.isEmpty()) << eng.errorKey.toStdString();
  ASSERT_EQ(eng.lines.size(), 2);
  // Just the first track is filled in by hand, and loaded has to be set for openLoaded to accept
  // it. The Spanish track stays unread and so has to be carried over from the source by its index.
  state.tracks[0].lines = eng.lines;
  state.tracks[0].loaded = true;
  ASSERT_TRUE(state.openLoaded(0));
  state.selectLine(1);
  state.setSelectedText(QStringLiteral("Edited"));
  // The shift moves 500..1500 to 1000..2000 and the start of the second cue from 2000 to 2500,
  // which are the times checked in the finished copy.
  ASSERT_TRUE(state.shiftTrack(0, 500));
  ASSERT_TRUE(state.addTrack(QStringLiteral("fra")));
  // Adding a track also opens it, so these cues go into the French one, and each added cue is
  // selected at once, ready for its text. With a duration of 4000 they run from 500 to 2500 and
  // from 2500 to 4000, the second being cut at the end.
  state.playheadMs = 500;
  state.addLine(4000);
  state.setSelectedText(QStringLiteral("Bonjour"));
  state.playheadMs = 2500;
  state.addLine(4000);
  state.setSelectedText(QStringLiteral("Monde"));

  // The plan's cue files live in this folder and ffmpeg reads them while the job runs, so it has
  // to stay until the job is done.
  const std::optional<QString> scratch = makeSubtitleScratch(tempDir().path());
  ASSERT_TRUE(scratch);
  const SubtitleJobPlan plan = planSubtitleMux(state.tracks, clip, *scratch);
  ASSERT_TRUE(plan.config) << plan.errorKey.toStdString();
  EXPECT_EQ(plan.config->outputFormat, conversion::OutputFormat::mkv);
  const conversion::ConversionJob job = runJob(*plan.config, clip, QStringLiteral("subs"));
  ASSERT_EQ(job.status, conversion::ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(QFileInfo(job.outputPath).fileName(), QStringLiteral("clip_subs.mkv"));

  const nlohmann::json streams = ffprobeJson(job.outputPath, {QStringLiteral("-show_streams")})["streams"];
  QStringList languages;
  // Streams are listed in file order, so the comparison below checks the order of the tracks as
  // well as their tags.
  for (const auto& s : streams)
    if (s["codec_type"] == "subtitle") languages << QString::fromStdString(s["tags"].value("language", std::string()));
  EXPECT_EQ(languages, (QStringList{QStringLiteral("eng"), QStringLiteral("spa"), QStringLiteral("fra")}));
  // Video and audio are copied.
  const nlohmann::json before = ffprobeJson(clip, {QStringLiteral("-show_streams")})["streams"];
  for (const char* type : {"video", "audio"}) {
    const auto pick = [type](const nlohmann::json& list) {
      for (const auto& s : list)
        if (s["codec_type"] == type) return s;
      return nlohmann::json();
    };
    // A key that a stream type does not have, such as width for audio, is null on both sides and
    // compares as equal, which lets one list serve both types.
    for (const char* key : {"codec_name", "profile", "width", "height", "sample_rate", "channels", "pix_fmt"})
      EXPECT_EQ(pick(streams).value(key, nlohmann::json()), pick(before).value(key, nlohmann::json())) << type << key;
  }
  // The shifted and edited cues read back from the copy.
  const SubtitleExtraction back = awaitTask(extractEmbeddedTrack(QStringLiteral("/usr/bin/ffmpeg"), job.outputPath, 0, 30s));
  // The copy starts all its streams alike a few milliseconds late (the AAC start padding), so the
  // times read back within one frame.
  ASSERT_EQ(back.lines.size(), 2);
  // The tolerance of 40 ms is one frame at the clip's 25 frames per second.
  EXPECT_NEAR(back.lines[0].startMs, 1000, 40);
  EXPECT_NEAR(back.lines[0].endMs, 2000, 40);
  EXPECT_NEAR(back.lines[1].startMs, 2500, 40);
  EXPECT_EQ(back.lines[1].text, QStringLiteral("Edited"));
  // The index counts subtitle streams alone, so 2 is the third track, the new French one.
  const SubtitleExtraction fra = awaitTask(extractEmbeddedTrack(QStringLiteral("/usr/bin/ffmpeg"), job.outputPath, 2, 30s));
  ASSERT_EQ(fra.lines.size(), 2);
  EXPECT_EQ(fra.lines[0].text, QStringLiteral("Bonjour"));
  EXPECT_NEAR(fra.lines[1].startMs, 2500, 40);
}

// What ffprobe says a file holds: the container's start, the first picture's time and the first
// subtitle stream's packets, in milliseconds from the container's start (the clock the studio's
// preview player shows and ffmpeg's filters and muxers count from); empty cues left out.
struct StudioCueClock {
  // Stays at -1 when the file has no video packet.
  qint64 firstPictureMs = -1;
  // Each pair holds the start and the end of a cue, not its start and length.
  QList<std::pair<qint64, qint64>> cues;
};
StudioCueClock studioCueClockOf(const QString& file) {
  StudioCueClock clock;
  const nlohmann::json format = ffprobeJson(file, {QStringLiteral("-show_entries"), QStringLiteral("format=start_time")})["format"];
  // ffprobe prints times as strings of seconds, hence the conversion; a missing start counts as 0.
  const double start = std::stod(format.value("start_time", std::string("0")));
  // Turns seconds into rounded milliseconds. The first letter of the key separates pts_time, a
  // point in time that has the container's start taken off, from duration_time, a length that must
  // not. With a start of 1.5, a packet at 2.0 becomes 500, while a duration of 0.75 stays 750.
  const auto ms = [start](const nlohmann::json& packet, const char* key) {
    return qint64(std::llround((std::stod(packet.value(key, std::string("0"))) - (key[0] == 'p' ? start : 0.0)) * 1000.0));
  };
  // The interval limits the read to a single packet, since just the first picture's time is
  // needed.
  const nlohmann::json picture = ffprobeJson(file, {QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                                    QStringLiteral("packet=pts_time"), QStringLiteral("-read_intervals"),
                                                    QStringLiteral("%+#1")})["packets"];
  if (!picture.empty()) clock.firstPictureMs = ms(picture[0], "pts_time");
  const nlohmann::json cues = ffprobeJson(file, {QStringLiteral("-select_streams"), QStringLiteral("s:0"), QStringLiteral("-show_entries"),
                                                 QStringLiteral("packet=pts_time,duration_time,size")});
  for (const auto& packet : cues["packets"]) {
    // MP4 fills the gaps between cues with empty samples (two bytes of text length).
    if (std::stoi(packet.value("size", std::string("0"))) <= 2) continue;
    const qint64 at = ms(packet, "pts_time");
    clock.cues.append({at, at + ms(packet, "duration_time")});
  }
  return clock;
}

// Cues read from an embedded track keep the file's own times to the millisecond: in Matroska with
// AAC the muxer starts the picture and the cues alike 23 ms late (the encoder's start padding),
// a container may start at 1.5 s, MP4 keeps its times. Their distance from the first picture is
// what was muxed, and a copy saved with a new track gives back both tracks' times as they were.
TEST_F(StudioSubtitleJobsTest, CuesReadFromAnEmbeddedTrackKeepTheFilesOwnTimesToTheMillisecond) {
  struct Case {
    const char* name;
    // The extension also selects ffmpeg's muxer, so it decides which container the case tests.
    const char* file;
    QStringList encode;  // after the inputs: picture, tone, cues
  };
  const QStringList withSound{"-map", "0:v", "-map", "1:a", "-map", "2:s", "-c:a", "aac"};
  // Leaving out the tone takes the AAC start padding away, so this case shows the effect of the
  // container's offset alone.
  const QStringList pictureOnly{"-map", "0:v", "-map", "2:s"};
  const Case cases[] = {
      {"matroska with AAC", "aac.mkv", withSound + QStringList{"-c:s", "srt"}},
      {"matroska starting at 1.5 s", "late.mkv", pictureOnly + QStringList{"-c:s", "srt", "-output_ts_offset", "1.5"}},
      {"mp4 with AAC", "aac.mp4", withSound + QStringList{"-c:s", "mov_text"}},
  };
  // These must agree with the SRT text below. None of them is a multiple of the 40 ms frame, so
  // times rounded to frames would be noticed.
  const QList<std::pair<qint64, qint64>> muxed{{500, 1250}, {2037, 3011}};
  const QString cues = writeText(tempDir().filePath(QStringLiteral("muxed.srt")),
                                 "1\n00:00:00,500 --> 00:00:01,250\nOne\n\n2\n00:00:02,037 --> 00:00:03,011\nTwo\n");
  StudioRealProbe prober;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString clip = tempDir().filePath(QString::fromLatin1(c.file));
    // The case's own options and the language tag have to come before the output path, because
    // ffmpeg applies options to the file that follows them.
    ASSERT_TRUE(ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=4", "-f", "lavfi", "-i", "sine=f=440:d=4", "-i", cues,
                                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"} +
                       c.encode + QStringList{"-metadata:s:s:0", "language=eng", clip}));
    // The packet times from ffprobe serve as a second reading of the same file, independent of the
    // extraction under test.
    const StudioCueClock file = studioCueClockOf(clip);
    ASSERT_EQ(file.cues.size(), 2);
    const SubtitleExtraction read = awaitTask(extractEmbeddedTrack(QStringLiteral("/usr/bin/ffmpeg"), clip, 0, 30s));
    ASSERT_TRUE(read.errorKey.isEmpty()) << read.errorKey.toStdString();
    ASSERT_EQ(read.lines.size(), 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(read.lines[i].startMs, file.cues[i].first) << i;
      EXPECT_EQ(read.lines[i].endMs, file.cues[i].second) << i;
      // The subtraction removes any delay the muxer gave the picture and the cues alike. With a
      // picture at 23 ms, a cue muxed at 500 is read at 523, and 523 - 23 = 500.
      EXPECT_EQ(read.lines[i].startMs - file.firstPictureMs, muxed[i].first) << i;
      EXPECT_EQ(read.lines[i].endMs - file.firstPictureMs, muxed[i].second) << i;
    }

    // Saved into a copy beside a new track: the embedded one copied, the new one written from cues.
    const auto info = awaitTask(prober.probe()(clip));
    ASSERT_TRUE(info.isSuccess());
    SubtitleToolState state;
    state.ensureTracks(info.dataOrThrow().subtitleLanguages);
    ASSERT_EQ(state.tracks.size(), 1);
    SubTrackData added;
    added.language = QStringLiteral("fra");
    added.loaded = true;
    added.edited = true;
    added.lines = {{1234, 2345, QStringLiteral("Nouveau")}};
    state.tracks.append(added);
    const std::optional<QString> scratch = makeSubtitleScratch(tempDir().path());
    ASSERT_TRUE(scratch);
    const SubtitleJobPlan plan = planSubtitleMux(state.tracks, clip, *scratch);
    ASSERT_TRUE(plan.config) << plan.errorKey.toStdString();
    const conversion::ConversionJob job = runJob(*plan.config, clip, QStringLiteral("saved"));
    ASSERT_EQ(job.status, conversion::ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
    const SubtitleExtraction copied = awaitTask(extractEmbeddedTrack(QStringLiteral("/usr/bin/ffmpeg"), job.outputPath, 0, 30s));
    const SubtitleExtraction written = awaitTask(extractEmbeddedTrack(QStringLiteral("/usr/bin/ffmpeg"), job.outputPath, 1, 30s));
    // Measured again on the copy, because muxing can move its start and the source's value need
    // not hold there.
    const qint64 picture = studioCueClockOf(job.outputPath).firstPictureMs;
    ASSERT_EQ(copied.lines.size(), 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(copied.lines[i].startMs - picture, muxed[i].first) << i;
      EXPECT_EQ(copied.lines[i].endMs - picture, muxed[i].second) << i;
    }
    ASSERT_EQ(written.lines.size(), 1);
    // The new cue was given on the source's clock, where the picture starts at firstPictureMs, so
    // that distance is what the copy has to keep. With a picture at 23 ms it is 1234 - 23 = 1211.
    EXPECT_EQ(written.lines[0].startMs - picture, 1234 - file.firstPictureMs);
    EXPECT_EQ(written.lines[0].endMs - picture, 2345 - file.firstPictureMs);
  }
}

// Compares the same moments of the source and the result. The source's own subtitle tracks do not
// show up in the frames taken from it, so the burned-in text is the difference to look for.
TEST_F(StudioSubtitleJobsTest, BurningInChangesTheLowerBandOnlyDuringACue) {
  const QString clip = clipWithTwoTracks();
  SubTrackData track;
  track.language = QStringLiteral("eng");
  track.loaded = true;
  track.lines = {{1000, 2000, QStringLiteral("BURNED IN TEXT")}};
  const std::optional<QString> scratch = makeSubtitleScratch(tempDir().path());
  const SubtitleJobPlan plan = planSubtitleBurn(track, clip, *scratch);
  ASSERT_TRUE(plan.config) << plan.errorKey.toStdString();
  const conversion::ConversionJob job = runJob(*plan.config, clip, QStringLiteral("subtitled"));
  ASSERT_EQ(job.status, conversion::ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(QFileInfo(job.outputPath).fileName(), QStringLiteral("clip_subtitled.mkv"));
  // 1.5 s lies inside the cue from 1000 to 2000 ms, and 3.2 s lies well after it.
  const double during = lowerBandDifference(clip, 1.5, job.outputPath, 1.5);
  const double outside = lowerBandDifference(clip, 3.2, job.outputPath, 3.2);
  // For a band of 14400 pixels this asks for more than 144 changed ones during the cue, while
  // fewer than 15 are allowed outside it.
  EXPECT_GT(during, 0.01);
  // Without this check the -1 of a failed frame grab would pass the upper bound that follows.
  EXPECT_GE(outside, 0.0);
  EXPECT_LT(outside, 0.001);
}

TEST_F(StudioSubtitleJobsTest, AStreamFfmpegCannotWriteAsTextIsNotOpened) {
  // ffmpeg makes no picture subtitles from text, so the refusal is that of a stream it cannot
  // turn into SubRip: one the file does not have.
  const QString clip = clipWithTwoTracks();
  // The clip has subtitle indices 0 and 1, so 5 does not exist.
  const SubtitleExtraction missing = awaitTask(extractEmbeddedTrack(QStringLiteral("/usr/bin/ffmpeg"), clip, 5, 30s));
  EXPECT_EQ(missing.errorKey, QStringLiteral("studio.subtitles.imageBasedTrack"));
  EXPECT_TRUE(missing.lines.isEmpty());
  // A tool that cannot be run has a different error key from a stream that cannot be read as text,
  // so the user is not told that the track is to blame.
  const SubtitleExtraction noTool = awaitTask(extractEmbeddedTrack(tempDir().filePath(QStringLiteral("none")), clip, 0, 30s));
  EXPECT_EQ(noTool.errorKey, QStringLiteral("studio.subtitles.trackReadFailed"));
  // Reading a real track from the same clip shows that the two refusals above come from the index
  // and the tool path, not from the clip.
  const SubtitleExtraction good = awaitTask(extractEmbeddedTrack(QStringLiteral("/usr/bin/ffmpeg"), clip, 1, 30s));
  EXPECT_TRUE(good.errorKey.isEmpty());
  ASSERT_EQ(good.lines.size(), 1);
  EXPECT_EQ(good.lines[0].text, QStringLiteral("Hola"));
}

}  // namespace
}  // namespace app::studio
