#pragma once

// The decisions of the full-window audio player that need no window: how its layout sizes itself
// to the area below the top bar, which command a key means, the speed cycle, the speed badge and
// the texts of the track information.

#include "features/downloads/records/download_entity.h"
#include "features/player/domain/video_player_commands.h"

#include <QtCore/QString>

#include <optional>

namespace app::core {
enum class Brand;
}

namespace app::player {

struct AudioPlayerViewportMetrics {
  double artworkSize = 160;
  double verticalPadding = 8;
  double sectionSpacing = 16;
  double controlsSpacing = 12;

  // From the height and width of the area below the top bar: tall from 720 high (a height that is
  // not a number counts as tall); the artwork the smaller of width − 64 and height − 420 (tall) or
  // − 360 (short), within 160 … 360.
  static AudioPlayerViewportMetrics resolve(double height, double width);
  bool isTall() const { return verticalPadding == 16; }
  bool operator==(const AudioPlayerViewportMetrics&) const = default;
};

// Below 420 available the volume group and the queue toggles wrap onto centred lines.
inline constexpr double kAudioSecondaryRowMinWidth = 420;
inline bool audioSecondaryControlsWrap(double availableWidth) { return availableWidth < kAudioSecondaryRowMinWidth; }

// The key table: repeats mean nothing; with Control or Meta held only W (close) does. The arrows
// step 10 s, "<" and ">" the speed by 0.25, digits seek to tenths of the duration.
VideoKeyAction audioKeyAction(const VideoKeyPress& press);

// 0.5, 0.75, 1.0, 1.25, 1.5, 2.0 and round again; a speed off the list goes to 0.5.
double cycledAudioSpeed(double speed);
// "1.5x", "2.0x", "0.75x"; none at exactly 1.0 (no badge).
std::optional<QString> audioSpeedBadgeText(double speed);

// The title, else the file name without extension, trimmed.
QString audioTrackTitle(const downloads::DownloadEntity& download);
// Uploader, upper-case extension and size, joined by "  •  ".
QString audioTrackFacts(const downloads::DownloadEntity& download);
// The seek bar's value 0 … 1; 0 without a duration of at least 1 ms.
double audioSeekFraction(qint64 positionMs, qint64 durationMs);

// Corner radius of the artwork, the speed badge and the buttons: 3 for Tarnu, 12 for the others.
int audioPlayerCornerRadius(core::Brand brand);
// The chapter picker's focus ring: 3 Tarnu, 10 Dorvick and Pelmor, a pill for Brantiko.
int audioChapterRingRadius(core::Brand brand);

}  // namespace app::player
