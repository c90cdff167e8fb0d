#pragma once

// The decisions of the full-window video player that need no window: which command a key press
// means, where chapter, digit and step seeks land, the A-B repeat points, whether to resume and
// where, and the screenshot's file name.

#include "features/downloads/records/video_info.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/Qt>

#include <optional>

namespace app::player {

struct WatchProgress;

enum class VideoCommand {
  none,
  close,
  togglePlay,
  seekBack5,
  seekForward5,
  seekBack10,
  seekForward10,
  volumeUp,
  volumeDown,
  toggleMute,
  toggleFullscreen,
  showShortcuts,
  trimModeOff,
  trimModeOn,
  trimStartHere,
  trimEndHere,
  toggleAbRepeat,
  clearAbRepeat,
  subtitleDelayReset,
  subtitleDelayDown,
  subtitleDelayUp,
  nextChapter,
  previousChapter,
  speedDown,
  speedUp,
  frameBack,
  frameForward,
  screenshot,
  toggleCinema,
  toggleEditOverlay,
  seekToDigit,
};

struct VideoKeyPress {
  int key = 0;  // the logical key (Qt::Key)
  Qt::KeyboardModifiers modifiers;
  QString text;  // what the key types
  bool autoRepeat = false;
};

struct VideoKeyContext {
  bool fullscreen = false;
  bool trimMode = false;
  bool playing = false;
};

struct VideoKeyAction {
  VideoCommand command = VideoCommand::none;
  int digit = 0;  // for seekToDigit
  bool operator==(const VideoKeyAction&) const = default;
};

// The key table; repeats of a held key mean nothing, and with Control or Meta held only W does.
VideoKeyAction videoKeyAction(const VideoKeyPress& press, const VideoKeyContext& context);

// The digit row, read from what the key types (no character counts as 0); none for other keys.
std::optional<VideoKeyAction> digitKeyAction(const VideoKeyPress& press);
// round(digit × duration / 10).
qint64 digitSeekTarget(int digit, qint64 durationMs);
// The position moved by `deltaMs`, never below 0.
qint64 relativeSeekTarget(qint64 positionMs, qint64 deltaMs);
// One 33 ms frame either way, never below 0.
qint64 frameStepTarget(qint64 positionMs, bool forward);
// Volume 0..1 after a key; mute goes to 0 or back to full volume.
double volumeAfter(VideoCommand command, double volume);
// Clamped to −5000..5000 ms.
int subtitleDelayAfter(VideoCommand command, int delayMs);

// Chapters as stored (starts in seconds). Previous: the last chapter starting more than 3 s
// before the position, else 0; none without chapters. Next: the first starting more than 1 s
// after it, else none.
std::optional<qint64> previousChapterTarget(const QList<downloads::ChapterInfo>& chapters, qint64 positionMs);
std::optional<qint64> nextChapterTarget(const QList<downloads::ChapterInfo>& chapters, qint64 positionMs);

struct AbRepeatPoints {
  std::optional<qint64> a;
  std::optional<qint64> b;
  bool operator==(const AbRepeatPoints&) const = default;
};
struct AbRepeatStep {
  AbRepeatPoints points;
  std::optional<qint64> seekTo;  // back to A once B is set
  bool operator==(const AbRepeatStep&) const = default;
};
AbRepeatStep toggleAbRepeat(const AbRepeatPoints& points, qint64 positionMs);
// Where a playing range jumps back to A: once the position reaches B.
std::optional<qint64> abRepeatJump(const AbRepeatPoints& points, qint64 positionMs);

// The saved position to resume at: none below 501 ms or from 90 % of the duration on.
std::optional<qint64> resumeTargetFromProgress(const std::optional<WatchProgress>& progress);
// A resume seek is needed unless the player is within 800 ms of the target.
bool resumeSeekNeeded(qint64 currentMs, qint64 targetMs);
// The first seek did not take: the player is still more than 800 ms before the target.
bool resumeSeekFellShort(qint64 currentMs, qint64 targetMs);

// "Talk_1h 2m 3s.jpg", "Talk_7s.jpg": the video's base name and the whole position.
QString screenshotFileName(const QString& videoFileName, qint64 positionMs);

}  // namespace app::player
