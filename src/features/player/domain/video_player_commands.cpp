/*
 * Turns key presses into player commands and works out the numbers those commands need, without
 * touching a player or window. The functions keep no state: position, volume, delay, repeat points
 * and mode flags come in as arguments, and the result goes back to the caller to apply. A key goes
 * through the main table first and through the digit rule if the table has no entry. Times are
 * whole milliseconds, except chapter starts, which are stored in seconds and converted here.
 */
#include "features/player/domain/video_player_commands.h"

#include "features/player/public/watch_progress_service.h"

#include <QtCore/QFileInfo>

#include <algorithm>
#include <cmath>

namespace app::player {

VideoKeyAction videoKeyAction(const VideoKeyPress& press, const VideoKeyContext& context) {
  using C = VideoCommand;
  if (press.autoRepeat) return {};
  // Tested before the table, so that Ctrl+C, for one, does not shift the subtitles. Shift and Alt
  // pass through.
  if (press.modifiers & (Qt::ControlModifier | Qt::MetaModifier))
    return press.key == Qt::Key_W ? VideoKeyAction{C::close} : VideoKeyAction{};
  switch (press.key) {
    case Qt::Key_Space:
    case Qt::Key_K: return {C::togglePlay};
    case Qt::Key_Left: return {C::seekBack5};
    case Qt::Key_Right: return {C::seekForward5};
    case Qt::Key_J: return {C::seekBack10};
    case Qt::Key_L: return {C::seekForward10};
    case Qt::Key_Up: return {C::volumeUp};
    case Qt::Key_Down: return {C::volumeDown};
    case Qt::Key_M: return {C::toggleMute};
    case Qt::Key_F: return {C::toggleFullscreen};
    case Qt::Key_Escape: return {context.fullscreen ? C::toggleFullscreen : C::close};
    case Qt::Key_Slash:
    // The typed text decides, so a plain slash does nothing.
    case Qt::Key_Question: return press.text == QStringLiteral("?") ? VideoKeyAction{C::showShortcuts} : VideoKeyAction{};
    case Qt::Key_H: return {C::showShortcuts};
    case Qt::Key_T: return {context.trimMode ? C::trimModeOff : C::trimModeOn};
    case Qt::Key_I: return context.trimMode ? VideoKeyAction{C::trimStartHere} : VideoKeyAction{};
    case Qt::Key_O: return context.trimMode ? VideoKeyAction{C::trimEndHere} : VideoKeyAction{};
    case Qt::Key_A: return {C::toggleAbRepeat};
    case Qt::Key_X: return {C::clearAbRepeat};
    // A capital Z resets the delay; any other text from this key lowers it by a step.
    case Qt::Key_Z: return {press.text == QStringLiteral("Z") ? C::subtitleDelayReset : C::subtitleDelayDown};
    case Qt::Key_C: return {C::subtitleDelayUp};
    case Qt::Key_N: return {C::nextChapter};
    case Qt::Key_P: return {C::previousChapter};
    case Qt::Key_Comma:
    case Qt::Key_Less:
      // The typed character is tested before the playing state: speed changes work during
      // playback, frame steps only outside it.
      if (press.text == QStringLiteral("<")) return {C::speedDown};
      return context.playing ? VideoKeyAction{} : VideoKeyAction{C::frameBack};
    case Qt::Key_Period:
    case Qt::Key_Greater:
      if (press.text == QStringLiteral(">")) return {C::speedUp};
      return context.playing ? VideoKeyAction{} : VideoKeyAction{C::frameForward};
    case Qt::Key_S: return {C::screenshot};
    case Qt::Key_G: return {C::toggleCinema};
    case Qt::Key_E: return {C::toggleEditOverlay};
    default: break;
  }
  return digitKeyAction(press).value_or(VideoKeyAction{});
}

std::optional<VideoKeyAction> digitKeyAction(const VideoKeyPress& press) {
  // No value means the key is not a digit key; an empty action further down means it is one but
  // typed something else, such as "%".
  if (press.key < Qt::Key_0 || press.key > Qt::Key_9) return std::nullopt;
  if (press.text.isEmpty()) return VideoKeyAction{VideoCommand::seekToDigit, 0};
  const QChar typed = press.text.front();
  if (press.text.size() == 1 && typed >= QLatin1Char('0') && typed <= QLatin1Char('9'))
    return VideoKeyAction{VideoCommand::seekToDigit, typed.digitValue()};
  return VideoKeyAction{};
}

qint64 digitSeekTarget(int digit, qint64 durationMs) {
  // Digit 3 of 95005 ms gives 28501.5, rounded to 28502. A negative duration counts as 0.
  return qint64(std::llround(double(digit) * double(std::max<qint64>(durationMs, 0)) / 10.0));
}

qint64 relativeSeekTarget(qint64 positionMs, qint64 deltaMs) { return std::max<qint64>(0, positionMs + deltaMs); }

qint64 frameStepTarget(qint64 positionMs, bool forward) {
  return std::max<qint64>(0, positionMs + (forward ? 33 : -33));
}

double volumeAfter(VideoCommand command, double volume) {
  switch (command) {
    case VideoCommand::volumeUp: return std::min(volume + 0.1, 1.0);
    case VideoCommand::volumeDown: return std::max(volume - 0.1, 0.0);
    case VideoCommand::toggleMute: return volume > 0 ? 0.0 : 1.0;
    default: return volume;
  }
}

int subtitleDelayAfter(VideoCommand command, int delayMs) {
  switch (command) {
    case VideoCommand::subtitleDelayReset: return 0;
    case VideoCommand::subtitleDelayDown: return std::clamp(delayMs - 100, -5000, 5000);
    // From 4950 a step up gives 5050, held at 5000.
    case VideoCommand::subtitleDelayUp: return std::clamp(delayMs + 100, -5000, 5000);
    default: return delayMs;
  }
}

namespace {
qint64 chapterStartMs(const downloads::ChapterInfo& chapter) {
  // A start that is not finite has no meaningful rounding, so it becomes 0.
  return std::isfinite(chapter.startTime) ? std::max<qint64>(0, qint64(std::llround(chapter.startTime * 1000))) : 0;
}
}  // namespace

std::optional<qint64> previousChapterTarget(const QList<downloads::ChapterInfo>& chapters, qint64 positionMs) {
  if (chapters.isEmpty()) return std::nullopt;
  const double p = double(positionMs) / 1000.0;
  // Walks from the end, so the list must be in start order for the first hit to be the nearest.
  // With starts at 0, 60 and 120 s, position 125 s returns to 120, but 122 s goes to 60.
  for (auto it = chapters.crbegin(); it != chapters.crend(); ++it)
    if (it->startTime < p - 3) return chapterStartMs(*it);
  return 0;
}

std::optional<qint64> nextChapterTarget(const QList<downloads::ChapterInfo>& chapters, qint64 positionMs) {
  const double p = double(positionMs) / 1000.0;
  // The 1 s margin skips a chapter about to begin: at 59.5 s, a start at 60 s is passed over for a
  // later one.
  for (const downloads::ChapterInfo& chapter : chapters)
    if (chapter.startTime > p + 1) return chapterStartMs(chapter);
  return std::nullopt;
}

AbRepeatStep toggleAbRepeat(const AbRepeatPoints& points, qint64 positionMs) {
  // Successive presses set A, set B and jump to A, then clear both.
  if (!points.a) return {{positionMs, std::nullopt}, std::nullopt};
  if (points.b) return {};
  // A press at or before A cannot close a range, so the points stay as they are.
  if (*points.a < positionMs) return {{points.a, positionMs}, points.a};
  return {points, std::nullopt};
}

std::optional<qint64> abRepeatJump(const AbRepeatPoints& points, qint64 positionMs) {
  if (!points.a || !points.b || *points.b <= *points.a) return std::nullopt;
  // Position readings may step over B, hence at or past it rather than equal.
  return positionMs >= *points.b ? points.a : std::nullopt;
}

std::optional<qint64> resumeTargetFromProgress(const std::optional<WatchProgress>& progress) {
  if (!progress || progress->fraction() >= 0.9 || progress->positionMs <= 500) return std::nullopt;
  return progress->positionMs;
}

bool resumeSeekNeeded(qint64 currentMs, qint64 targetMs) {
  // For target 10000, position 9200 is close enough and 9199 is not.
  const qint64 difference = currentMs - targetMs;
  return difference < -800 || difference > 800;
}

// One-sided, unlike resumeSeekNeeded: a player beyond the target has not fallen short.
bool resumeSeekFellShort(qint64 currentMs, qint64 targetMs) { return currentMs + 800 < targetMs; }

QString screenshotFileName(const QString& videoFileName, qint64 positionMs) {
  const qint64 total = std::max<qint64>(0, positionMs) / 1000;
  // 3723500 ms is 3723 s: 1 hour, 62 % 60 = 2 minutes, 3 seconds.
  const qint64 hours = total / 3600, minutes = (total / 60) % 60, seconds = total % 60;
  QString when;
  // Only leading zero units are dropped: exactly one hour reads "1h 0m 0s".
  if (hours > 0)
    when = QStringLiteral("%1h %2m %3s").arg(hours).arg(minutes).arg(seconds);
  else if (minutes > 0)
    when = QStringLiteral("%1m %2s").arg(minutes).arg(seconds);
  else
    when = QStringLiteral("%1s").arg(seconds);
  // Only the last suffix and the directory go: "talk.part1.mp4" keeps "talk.part1".
  return QFileInfo(videoFileName).completeBaseName() + QLatin1Char('_') + when + QStringLiteral(".jpg");
}

}  // namespace app::player
