#pragma once

// The subtitle tool's tracks and cues: the language table, the edits of tracks and cues, reading
// embedded tracks and imported files, and turning tracks into a mux job, a burn-in job or an SRT
// file. Everything here decides without a window; the panel only shows it.

#include "core/process/cancellation_signal.h"
#include "core/utils/task_forward.h"
#include "features/conversion/public/domain/conversion_config.h"
#include "features/conversion/public/domain/subtitle_text.h"
#include "features/studio/domain/studio_formatters.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <optional>

namespace app::studio {

// ISO 639-2/T codes that differ from their 639-2/B key ("deu" -> "ger").
const QHash<QString, QString>& subLangAliases();
const SubLang* findSubLang(const QString& key);
// A table key for a language text: itself when it is a key, the key of the first row with that
// code, an alias target, else the text itself (trimmed, lower-cased; "und" when empty).
QString normaliseSubLang(const QString& text);
// The code of a language for a file name: the table's code, else the language when it is made of
// [a-z0-9-] only (at most 32 characters), else "und". A tag such as "../x" never reaches a path.
QString subLangFileCode(const QString& language);
// The engine's language: the table's code, "auto" for "und" and anything outside the table.
QString subLangEngineCode(const QString& language);

// The language picker's rows for a search, as keys: every row when the trimmed, lower-cased query
// is empty, else those whose English name, native name, label, key or code holds it; sorted by
// label as the interface language sorts words, "und" last. `label` gives a key's display label.
QStringList langPickKeys(const QString& query, const std::function<QString(const QString& key)>& label,
                         const QString& displayLanguage);

// Cue times stay within 0..2^30 ms.
inline constexpr qint64 kMaxCueMs = 1073741824;

struct SubTrackData {
  QString language;
  std::optional<int> sourceIndex;  // the input's subtitle stream it comes from
  bool loaded = false;             // `lines` holds the cues
  bool edited = false;             // the cues or the language differ from the stream
  QList<conversion::SubtitleLine> lines;
};

// The tool's tracks and the editor's place in them.
struct SubtitleToolState {
  QList<SubTrackData> tracks;
  bool tracksReady = false;
  int openTrack = -1;
  int selectedLine = -1;
  QString lineText;
  qint64 playheadMs = 0;
  int seekTick = 0;
  qint64 seekMs = 0;

  // The embedded tracks of an input, from its streams' language tags, once per input.
  void ensureTracks(const QStringList& streamLanguages);
  void resetForNewInput();

  // Opens a loaded track in the editor; false for an invalid index or an unloaded track.
  bool openLoaded(int track);
  void closeTrack();
  void selectLine(int line);
  // Applies `change` to the selected cue and marks its track edited; false when none is selected.
  template <typename F>
  bool mutateSelected(F change) {
    if (!validSelection()) return false;
    change(tracks[openTrack].lines[selectedLine]);
    tracks[openTrack].edited = true;
    return true;
  }
  void setSelectedText(const QString& text);
  void setStartHere();
  void setEndHere();
  // which 0 moves the start, anything else the end; clamped to 0..2^30.
  void nudge(int which, qint64 deltaMs);
  void addLine(qint64 durationMs);
  void removeLine(int line);
  void clearOpenTrackText();
  // Moves every cue of a loaded track; false when the track is not loaded.
  bool shiftTrack(int track, qint64 deltaMs);
  // A new track, blank or with the timings of a loaded track, appended and opened.
  bool addTrack(const QString& language, std::optional<int> copyFrom = std::nullopt);
  void addLoadedTrack(const QString& language, QList<conversion::SubtitleLine> lines);
  void removeTrack(int track);
  void renameTrack(int track, const QString& language);

  bool validTrack(int track) const { return track >= 0 && track < tracks.size(); }
  bool validSelection() const {
    return validTrack(openTrack) && selectedLine >= 0 && selectedLine < tracks[openTrack].lines.size();
  }
};

// Whether every cue's text is blank (also when there is none).
bool subTrackIsBlank(const SubTrackData& track);

// Reading a subtitle file's bytes: UTF-8 (with or without a byte order mark), UTF-16 with a byte
// order mark or plainly shaped as UTF-16, else Latin-1; binary bytes are refused.
enum class SubtitleReadError { none, tooLarge, binary, noLines };
struct SubtitleReadResult {
  QList<conversion::SubtitleLine> lines;
  SubtitleReadError error = SubtitleReadError::none;
};
inline constexpr qint64 kMaxSubtitleFileBytes = 32LL * 1024 * 1024;
std::optional<QString> decodeSubtitleBytes(const QByteArray& bytes);
SubtitleReadResult readSubtitleFile(const QString& path);
// The text key of a read error: "studio.subtitles.noLinesInFile", "studio.subtitles.fileReadFailed".
QString subtitleReadErrorKey(SubtitleReadError error);

// Extracting an embedded text track with ffmpeg, within a time limit, in a private "kvel_sub_"
// folder removed afterwards. errorKey: "studio.subtitles.imageBasedTrack" when ffmpeg could not
// write text (a bitmap track), "studio.subtitles.trackReadFailed" when it could not run or the
// result could not be read; empty on success.
struct SubtitleExtraction {
  QList<conversion::SubtitleLine> lines;
  QString errorKey;
};
QCoro::Task<SubtitleExtraction> extractEmbeddedTrack(QString ffmpegPath, QString inputPath, int sourceIndex,
                                                    std::chrono::milliseconds timeLimit,
                                                    core::CancellationSignal cancel = {});

// A private folder for the SRT files of one job ("kvel_sub_" + random, mode 0700), in `parent`
// (the system's temporary folder when empty); none when it cannot be made. What a run leaves
// behind is swept at the next start with the other scratch folders.
std::optional<QString> makeSubtitleScratch(const QString& parent = {});
// The container of a subtitle job: the input's own when it is a video container other than webm,
// else mp4.
conversion::OutputFormat subtitleJobContainer(const QString& inputPath);

// A mux job of all tracks, or why there is none. errorKey: "studio.subtitles.needTrack",
// "studio.subtitles.trackEmptyNamed" (with `emptyLanguage`), "studio.subtitles.prepareFailed".
struct SubtitleJobPlan {
  std::optional<conversion::ConversionConfig> config;
  QString errorKey;
  QString emptyLanguage;
};
// Edited and new tracks are written from their cues into `scratch`; embedded ones that were not
// edited, or only renamed before their cues were read, are copied by stream index.
SubtitleJobPlan planSubtitleMux(const QList<SubTrackData>& tracks, const QString& inputPath, const QString& scratch);
// A burn-in job of one loaded track: "studio.subtitles.trackEmpty" or "studio.subtitles.prepareFailed".
SubtitleJobPlan planSubtitleBurn(const SubTrackData& track, const QString& inputPath, const QString& scratch);

// Writes a track as "<base>.<code>.srt" in `folder`, then "<base>.<code>.1.srt" and so on; the
// written path, or none with errorKey "studio.subtitles.trackEmpty" or "studio.subtitles.saveSrtFailed".
struct SubtitleExport {
  std::optional<QString> path;
  QString errorKey;
};
SubtitleExport exportSubTrack(const SubTrackData& track, const QString& inputPath, const QString& folder);

}  // namespace app::studio
