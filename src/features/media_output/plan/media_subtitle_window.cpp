/*
 * Builds the ffmpeg argument lists that retime a subtitle file while copying its packets; nothing
 * is executed here. A window, or a list of segments, is first checked in microseconds, then each
 * boundary is turned into ticks of the stream's time base and written as text into a setts
 * expression. The drop filter is appended behind that expression, so it judges the new durations.
 * One shared helper then checks the paths and the format and lays out the command line.
 */
#include "features/media_output/plan/media_subtitle_window.h"

#include "core/database/database_errors.h"

#include <cmath>

namespace app::media_output {

namespace {

using ArgumentsResult = core::Result<QStringList>;

// Goes last in the chain; callers end their setts part with the comma that joins the two. The
// inner quotes keep the comma of lte() from being read as a filter separator.
constexpr QLatin1String kDropEmptyCues{"noise=amount=0:drop='lte(duration,0)'"};

ArgumentsResult subtitleArguments(const QString& input, const QString& output, const QString& format,
                                  const QString& filter) {
  // The paths are compared as plain strings, before any argument is built.
  if (input.isEmpty() || output.isEmpty() || input == output) {
    return ArgumentsResult::failure(
        database::ArgumentError(QStringLiteral("output"), QStringLiteral("Subtitle transformation requires distinct files")));
  }
  // ffmpeg's muxer name is not always the format name: "vtt" becomes "webvtt". The match is
  // case-sensitive, so "SRT" is refused.
  QString muxer;
  if (format == QLatin1String("srt")) {
    muxer = QStringLiteral("srt");
  } else if (format == QLatin1String("vtt")) {
    muxer = QStringLiteral("webvtt");
  } else if (format == QLatin1String("ass")) {
    muxer = QStringLiteral("ass");
  } else {
    return ArgumentsResult::failure(
        database::ArgumentError(QStringLiteral("format"), QStringLiteral("Unsupported subtitle format"), format));
  }
  // -copyts keeps the input's own timestamps, which the window ticks are compared with; shifted
  // ones would cut at the wrong place. -n makes ffmpeg refuse an existing output instead of
  // replacing it, and 0:s:0 takes only the first subtitle stream.
  return ArgumentsResult::success(QStringList{
      QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-n"),
      QStringLiteral("-copyts"), QStringLiteral("-protocol_whitelist"), QStringLiteral("file"), QStringLiteral("-i"),
      input, QStringLiteral("-map"), QStringLiteral("0:s:0"), QStringLiteral("-c:s"), QStringLiteral("copy"),
      QStringLiteral("-bsf:s"), filter, QStringLiteral("-f"), muxer, output});
}

}  // namespace

std::optional<SubtitleTimeBase> SubtitleTimeBase::parse(const QString& text) {
  const QStringList parts = text.trimmed().split(QLatin1Char('/'));
  if (parts.size() != 2) return std::nullopt;
  bool numeratorOk = false;
  bool denominatorOk = false;
  const qint64 numerator = parts[0].toLongLong(&numeratorOk);
  const qint64 denominator = parts[1].toLongLong(&denominatorOk);
  // Positive parts also keep ticks() from dividing by zero. "0/0" and "1/-1000" both end here.
  if (!numeratorOk || !denominatorOk || numerator <= 0 || denominator <= 0) return std::nullopt;
  return SubtitleTimeBase{numerator, denominator};
}

std::int64_t SubtitleTimeBase::ticks(std::int64_t microseconds) const {
  // Worked in floating point because the product can exceed 64 bits: the largest window time times
  // 90000 is about 8.1e20. With 1/1000, 1234500 µs gives 1234.5 and rounds to 1235 ticks.
  const long double exact = static_cast<long double>(microseconds) * static_cast<long double>(denominator) /
                            (static_cast<long double>(numerator) * 1000000.0L);
  return static_cast<std::int64_t>(std::llroundl(exact));
}

core::Result<MediaSubtitleWindow> MediaSubtitleWindow::create(std::int64_t startUs, std::int64_t endUs) {
  // Later arithmetic relies on this: a window's length is positive and at most kMaxUs.
  if (startUs < 0 || startUs >= endUs || endUs > kMaxUs) {
    return core::Result<MediaSubtitleWindow>::failure(database::FormatException(QStringLiteral("Invalid subtitle window")));
  }
  return core::Result<MediaSubtitleWindow>::success(MediaSubtitleWindow(startUs, endUs));
}

core::Result<QStringList> MediaSubtitleWindow::arguments(const QString& input, const QString& output,
                                                         const QString& format, SubtitleTimeBase timeBase) const {
  const QString start = QString::number(timeBase.ticks(startUs_));
  const QString end = QString::number(timeBase.ticks(endUs_));
  // With 1/1000 and a window of 10 s to 20 s, a cue at 8000 lasting 4000 gets pts 0 and duration
  // 12000 - 10000 = 2000. A cue at 25000 lasting 1000 gets 20000 - 25000 = -5000 and is dropped
  // afterwards.
  const QString filter = QStringLiteral("setts=pts='max(PTS-%1,0)':dts='max(DTS-%1,0)':duration='min(PTS+DURATION,%2)-max(PTS,%1)',")
                             .arg(start, end) +
                         kDropEmptyCues;
  return subtitleArguments(input, output, format, filter);
}

core::Result<QStringList> MediaSubtitleWindow::piecewiseArguments(const QString& input, const QString& output,
                                                                  const QList<SubtitleTimelineSegment>& segments,
                                                                  const QString& format, SubtitleTimeBase timeBase) {
  // Each segment adds one more nested if() to every expression, so the count bounds both their
  // depth and their length.
  if (segments.isEmpty() || segments.size() > 32) {
    return ArgumentsResult::failure(
        database::ArgumentError(QStringLiteral("segments"), QStringLiteral("Unsupported subtitle timeline size")));
  }
  // Ends of the previous segment on the source and output timelines. Starting at zero also refuses
  // a negative outputStartUs in the first segment.
  std::int64_t previousEnd = 0;
  std::int64_t nextFree = 0;
  for (const SubtitleTimelineSegment& segment : segments) {
    if (segment.window.startUs() < previousEnd || segment.outputStartUs < nextFree) {
      return ArgumentsResult::failure(
          database::ArgumentError(QStringLiteral("segments"), QStringLiteral("Overlapping subtitle timeline")));
    }
    previousEnd = segment.window.endUs();
    const std::int64_t length = segment.window.endUs() - segment.window.startUs();
    // Subtracting on the right avoids overflow in outputStartUs + length, and it keeps nextFree
    // within kMaxUs.
    if (segment.outputStartUs > kMaxUs - length) {
      return ArgumentsResult::failure(database::ArgumentError(QStringLiteral("segments"), QStringLiteral("Invalid timeline")));
    }
    nextFree = segment.outputStartUs + length;
  }
  const auto tick = [&](std::int64_t us) { return QString::number(timeBase.ticks(us)); };
  // A time past every window maps to the end of the output timeline; the first window is tested first.
  const auto position = [&](const QString& x) {
    QString expression = tick(nextFree);
    // Walks backwards so that the first window ends up as the outermost test. Take windows 0-10 s
    // placed at 0 and 20-30 s placed at 10 s, in milliseconds: 25000 maps to 5000 + 10000 = 15000,
    // while 15000, in the gap, is held by max() at 10000.
    for (auto segment = segments.crbegin(); segment != segments.crend(); ++segment) {
      expression = QStringLiteral("if(lt(%1,%2),max(%1-%3,0)+%4,%5)")
                       .arg(x, tick(segment->window.endUs()), tick(segment->window.startUs()), tick(segment->outputStartUs),
                            expression);
    }
    return expression;
  };
  // A cue's end is placed by the last window that begins before the cue ends.
  QString end = QStringLiteral("0");
  // Walks forwards, so the last window is tested first. With the same two windows, a cue from 5000
  // to 25000 ends at 25000 - 20000 + 10000 = 15000. One from 12000 to 15000, inside the gap, ends
  // at 10000, where it also starts, so its duration is 0 and it is dropped.
  for (const SubtitleTimelineSegment& segment : segments) {
    end = QStringLiteral("if(gt(PTS+DURATION,%1),min(PTS+DURATION,%2)-%1+%3,%4)")
              .arg(tick(segment.window.startUs()), tick(segment.window.endUs()), tick(segment.outputStartUs), end);
  }
  const QString pts = position(QStringLiteral("PTS"));
  // The duration is the mapped end minus the mapped start, which is why the pts expression appears
  // a second time.
  const QString filter = QStringLiteral("setts=pts='%1':dts='%2':duration='%3-(%1)',")
                             .arg(pts, position(QStringLiteral("DTS")), end) +
                         kDropEmptyCues;
  return subtitleArguments(input, output, format, filter);
}

}  // namespace app::media_output
