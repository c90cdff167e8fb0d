#pragma once

// Subtitle files as lists of cues: SubRip, ASS/SSA and WebVTT text in, SubRip text out. Pure text
// work in linear time, whatever the input (huge files, binary bytes, absurd times).

#include <QtCore/QList>
#include <QtCore/QString>

namespace app::conversion {

// One cue. Times are 64-bit so that any hour field a file can hold up to about 2.5 million years
// still fits; a time beyond that does not read.
struct SubtitleLine {
  qint64 startMs = 0;
  qint64 endMs = 0;
  QString text;  // lines joined by a line feed
};

// WebVTT when the text starts with "WEBVTT" (after an optional byte order mark); ASS/SSA when it
// holds "[script info]" or "dialogue:" in any case; SubRip otherwise. Unreadable cues are skipped.
// Sorted by start time.
QList<SubtitleLine> parseSubtitles(const QString& text);

// SubRip text of the cues, sorted by start, numbered from 1, line feeds only; cues whose text is
// empty or white space are left out.
QString serializeSrt(const QList<SubtitleLine>& lines);

}  // namespace app::conversion
