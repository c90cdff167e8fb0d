/*
 * Holds the player's control decisions as functions of their arguments, so each result depends
 * only on what is passed in. Times are milliseconds in the seek bar and feedback code,
 * microseconds in the trim code, and seconds in the chapter records, which are converted where
 * they are read. The trim functions build on one another: canExportTrim judges the length that
 * trimDuration yields.
 */
#include "features/player/domain/video_controls_rules.h"

#include "features/player/public/player_state_holders.h"

#include <algorithm>
#include <cmath>

namespace app::player {

std::optional<int> controlsHideDelayMs(bool trimMode, bool cinemaMode) {
  if (trimMode) return std::nullopt;
  return cinemaMode ? 1500 : 3000;
}

bool shouldPublishPosition(std::optional<qint64> lastPublishedMs, qint64 positionMs) {
  return !lastPublishedMs || std::llabs(positionMs - *lastPublishedMs) >= 100;
}

DoubleTapSeek doubleTapSeek(double x, double width, qint64 positionMs) {
  // The exact middle belongs to the forward half: x = 400 in a width of 800 seeks on.
  if (x >= width / 2) return {positionMs + 10000, true};
  return {std::max<qint64>(0, positionMs - 10000), false};
}

QString doubleTapFeedback(bool forward) {
  return forward ? QStringLiteral("10s \u25B6\u25B6") : QStringLiteral("\u25C0\u25C0 10s");
}

double volumeButtonTarget(double volume) { return volume > 0 ? 0.0 : 1.0; }

SettingsChoice parseSettingsValue(const QString& value) {
  SettingsChoice choice;
  if (value.startsWith(QLatin1String("speed_"))) {
    bool ok = false;
    const double speed = value.mid(6).toDouble(&ok);
    if (ok && std::isfinite(speed) && speed > 0) choice.speed = speed;
  } else if (value.startsWith(QLatin1String("aspect_"))) {
    const QString mode = value.mid(7);
    if (mode == QLatin1String("fit")) choice.aspect = AspectRatioMode::fit;
    else if (mode == QLatin1String("fill")) choice.aspect = AspectRatioMode::fill;
    else if (mode == QLatin1String("stretch")) choice.aspect = AspectRatioMode::stretch;
    else if (mode == QLatin1String("original")) choice.aspect = AspectRatioMode::original;
  }
  return choice;
}

const QList<double>& settingsMenuSpeeds() {
  static const QList<double> speeds{0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
  return speeds;
}

const QList<double>& speedSheetSpeeds() {
  static const QList<double> speeds{0.5, 1.0, 1.25, 1.5, 2.0};
  return speeds;
}

bool speedChipSelected(double chip, double speed) { return std::abs(chip - speed) < 0.01; }

double seekSliderValue(qint64 positionMs, qint64 durationMs) {
  if (durationMs < 1) return 0;
  return std::clamp(double(positionMs) / double(durationMs), 0.0, 1.0);
}

double seekBarTimeAt(double x, double width, qint64 durationMs) {
  const double room = width - 2 * kSeekBarInset;
  if (room <= 0 || durationMs <= 0) return 0;
  // The inset is taken off both ends, and a pointer within it maps to the start or the end. With a
  // width of 248 the room is 200, so x = 124 in a 60000 ms video gives 30000.
  return std::clamp((x - kSeekBarInset) / room, 0.0, 1.0) * double(durationMs);
}

double hoverTooltipLeft(double x, double width) {
  // Raising the limit to 0 keeps it from falling below the lower bound, which std::clamp does not
  // allow.
  const double right = std::max(0.0, width - 168);
  return std::clamp(x - 80, 0.0, right);
}

std::optional<int> chapterIndexAt(const QList<downloads::ChapterInfo>& chapters, double timeMs) {
  // Searching from the end makes the last match win; that is the latest chapter as long as the
  // list is ordered by start. A time before the first start yields none.
  for (int i = int(chapters.size()) - 1; i >= 0; --i) {
    if (chapters[i].startTime <= timeMs / 1000.0) return i;
  }
  return std::nullopt;
}

QList<ChapterSegment> chapterSegments(const QList<downloads::ChapterInfo>& chapters, double totalMs, double positionMs,
                                      double width) {
  QList<ChapterSegment> segments;
  if (totalMs <= 0 || chapters.isEmpty()) return segments;
  // One gap fewer than there are chapters is set aside: three chapters in 304 pixels share 300.
  // Chapters skipped below still count towards the gaps.
  const double room = width - 2.0 * double(chapters.size() - 1);
  if (room <= 0) return segments;
  double x = 0;
  for (int i = 0; i < chapters.size(); ++i) {
    const double start = chapters[i].startTime * 1000;
    const double length = chapters[i].endTime * 1000 - start;
    const double w = length / totalMs * room;
    // Written as a negation so that NaN is skipped along with empty and reversed chapters. It also
    // ensures that length is positive for the division below.
    if (!(w > 0)) continue;
    // The segment keeps the chapter's index in the input list, which differs from its own position
    // once a chapter has been skipped.
    ChapterSegment segment{i, x, w, 0};
    if (positionMs > start) segment.playedWidth = std::clamp((positionMs - start) / length, 0.0, 1.0) * w;
    segments.push_back(segment);
    x += w + 2;
  }
  return segments;
}

std::optional<Micros> trimDuration(std::optional<Micros> start, std::optional<Micros> end) {
  if (!start || !end || *start >= *end) return std::nullopt;
  return *end - *start;
}

bool canExportTrim(std::optional<Micros> start, std::optional<Micros> end) {
  const std::optional<Micros> length = trimDuration(start, end);
  // The division drops the fraction: 999999 µs counts as 0 seconds and is refused, 1000000 is
  // accepted.
  return length && length->count() / 1000000 >= 1;
}

QString trimClockText(Micros duration) {
  const qint64 us = duration.count();
  // Each unit is the whole count less what the larger unit covers: 3723 s gives 1 hour, 62 - 60 =
  // 2 minutes and 3723 - 3720 = 3 seconds. Fractions of a second are cut, not rounded.
  const qint64 hours = us / 3600000000LL;
  const qint64 minutes = us / 60000000LL - hours * 60;
  const qint64 seconds = us / 1000000LL - (us / 60000000LL) * 60;
  const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  if (hours == 0) return two(minutes) + QLatin1Char(':') + two(seconds);
  return QString::number(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(seconds);
}

FeedbackFrame feedbackFrameAt(double elapsedMs) {
  // Times outside the run hold its first or last frame. The badge fades in for 120 ms, holds until
  // 560 and fades out over the last 240: at 60 ms it has opacity 0.5 and scale 0.9, at 680 ms 0.5
  // and 0.975.
  const double t = std::clamp(elapsedMs, 0.0, 800.0);
  if (t < 120) {
    const double f = t / 120;
    return {f, 0.8 + 0.2 * f};
  }
  if (t < 560) return {1.0, 1.0};
  const double f = (t - 560) / 240;
  return {1.0 - f, 1.0 - 0.05 * f};
}

QString volumePercentText(double level) { return QString::number(std::lround(level * 100)) + QLatin1Char('%'); }

}  // namespace app::player
