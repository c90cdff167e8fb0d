#pragma once

// The decisions of the full-window player's controls, seek bar, menus, trim marks and feedback
// badge that need no window: where a gesture or menu entry seeks, when a position is published,
// how the bar maps pixels to time and lays out chapter segments, what a badge shows.

#include "features/downloads/records/video_info.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <optional>

namespace app::player {

enum class AspectRatioMode;

// ---- controls ----

// 1.5 s in cinema mode, 3 s otherwise; none in trim mode (the controls then stay).
std::optional<int> controlsHideDelayMs(bool trimMode, bool cinemaMode);

// A position is published when nothing was, or when it moved by at least 100 ms either way.
bool shouldPublishPosition(std::optional<qint64> lastPublishedMs, qint64 positionMs);

struct DoubleTapSeek {
  qint64 targetMs = 0;
  bool forward = false;
  bool operator==(const DoubleTapSeek&) const = default;
};
// At or right of the middle: 10 s on (not limited to the duration); left: 10 s back, not below 0.
DoubleTapSeek doubleTapSeek(double x, double width, qint64 positionMs);
// The feedback text of a double tap.
QString doubleTapFeedback(bool forward);

// The volume button: above 0 mutes, at 0 goes back to full volume.
double volumeButtonTarget(double volume);

// A settings menu value ("speed_1.25", "aspect_fill"); anything else is ignored.
struct SettingsChoice {
  std::optional<double> speed;
  std::optional<AspectRatioMode> aspect;
};
SettingsChoice parseSettingsValue(const QString& value);
// The settings menu's speeds, and the speed sheet's chips.
const QList<double>& settingsMenuSpeeds();
const QList<double>& speedSheetSpeeds();
// A chip shows selected within 0.01 of the speed; a menu entry only at exactly that speed.
bool speedChipSelected(double chip, double speed);

// ---- seek bar ----

inline constexpr double kSeekBarInset = 24;

// Position over duration in whole ms, clamped to 0..1; 0 below 1 ms of duration.
double seekSliderValue(qint64 positionMs, qint64 durationMs);
// The time under a pointer `x` pixels from the bar's left edge (unrounded ms).
double seekBarTimeAt(double x, double width, qint64 durationMs);
// The tooltip's left edge: x − 80 kept within 0..width − 168 (0 when narrower).
double hoverTooltipLeft(double x, double width);
// The chapter under time t: the last one whose start is at or before t.
std::optional<int> chapterIndexAt(const QList<downloads::ChapterInfo>& chapters, double timeMs);

struct ChapterSegment {
  int chapter = 0;
  double x = 0;
  double width = 0;
  double playedWidth = 0;
  bool operator==(const ChapterSegment&) const = default;
};
// Segments packed from the left with 2-pixel gaps; empty without room or total.
QList<ChapterSegment> chapterSegments(const QList<downloads::ChapterInfo>& chapters, double totalMs, double positionMs,
                                      double width);

// ---- trim marks ----

using Micros = std::chrono::microseconds;
// End minus start when both are set and start is before end.
std::optional<Micros> trimDuration(std::optional<Micros> start, std::optional<Micros> end);
// Both set, start before end and at least one whole second between them.
bool canExportTrim(std::optional<Micros> start, std::optional<Micros> end);
// "01:05" under an hour, "1:02:03" from one hour on.
QString trimClockText(Micros duration);

// ---- feedback badge ----

enum class FeedbackType { volume, speed, screenshot, frameStep, cinemaMode };

// The badge's opacity and scale at `elapsedMs` of its 800 ms run.
struct FeedbackFrame {
  double opacity = 0;
  double scale = 1;
};
FeedbackFrame feedbackFrameAt(double elapsedMs);
// The volume badge's percent text of a level (unclamped): 0.7 gives "70%".
QString volumePercentText(double level);

}  // namespace app::player
