/*
 * Works out the audio player's sizes, key commands, speed steps and texts from the arguments, the
 * brand traits and fixed tables, and keeps no state between calls. Sizes that are not numbers,
 * speeds off the list, blank titles and missing durations each lead to a defined result.
 */
#include "features/player/domain/audio_player_rules.h"

#include "core/files/file_utils.h"
#include "core/config/brand_config.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace app::player {

AudioPlayerViewportMetrics AudioPlayerViewportMetrics::resolve(double height, double width) {
  // A comparison with NaN is false, so a NaN height has to be asked for by itself. At 600 high and
  // 500 wide the side is min(436, 240) = 240; at 800 high it is min(436, 380) = 380, which the
  // bounds cut to 360.
  const bool tall = std::isnan(height) || height >= 720;
  const double byHeight = height - (tall ? 420 : 360);
  // std::min keeps its first argument when the comparison is false, so a NaN height already gives
  // width − 64 here, while a NaN width makes the side NaN.
  double side = std::min(width - 64, byHeight);
  // A NaN side (NaN height) is left to the width, and a NaN width to the bounds.
  if (std::isnan(side)) side = std::isnan(width) ? 160 : width - 64;
  AudioPlayerViewportMetrics metrics;
  metrics.artworkSize = std::clamp(side, 160.0, 360.0);
  metrics.verticalPadding = tall ? 16 : 8;
  metrics.sectionSpacing = tall ? 32 : 16;
  metrics.controlsSpacing = tall ? 20 : 12;
  return metrics;
}

VideoKeyAction audioKeyAction(const VideoKeyPress& press) {
  using C = VideoCommand;
  // A held key would otherwise toggle playback or mute again and again.
  if (press.autoRepeat) return {};
  // Decided before the table, so that a shortcut such as Control+L does not seek as well.
  if (press.modifiers & (Qt::ControlModifier | Qt::MetaModifier))
    return press.key == Qt::Key_W ? VideoKeyAction{C::close} : VideoKeyAction{};
  switch (press.key) {
    case Qt::Key_Space:
    case Qt::Key_K: return {C::togglePlay};
    case Qt::Key_Left:
    case Qt::Key_J: return {C::seekBack10};
    case Qt::Key_Right:
    case Qt::Key_L: return {C::seekForward10};
    case Qt::Key_N: return {C::nextChapter};
    case Qt::Key_P: return {C::previousChapter};
    case Qt::Key_Up: return {C::volumeUp};
    case Qt::Key_Down: return {C::volumeDown};
    case Qt::Key_M: return {C::toggleMute};
    case Qt::Key_Escape: return {C::close};
    case Qt::Key_Comma:
    // Which key code arrives for "<" depends on the keyboard layout, so the typed text decides; a
    // plain comma does nothing.
    case Qt::Key_Less: return press.text == QStringLiteral("<") ? VideoKeyAction{C::speedDown} : VideoKeyAction{};
    case Qt::Key_Period:
    case Qt::Key_Greater: return press.text == QStringLiteral(">") ? VideoKeyAction{C::speedUp} : VideoKeyAction{};
    default: break;
  }
  return digitKeyAction(press).value_or(VideoKeyAction{});
}

double cycledAudioSpeed(double speed) {
  static constexpr std::array<double, 6> kSteps{0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
  // The last step is left out of the search, so 2.0 finds no match and falls through to 0.5, as
  // 1.1 does; 1.25 gives 1.5.
  for (std::size_t i = 0; i + 1 < kSteps.size(); ++i)
    if (std::abs(kSteps[i] - speed) < 0.01) return kSteps[i + 1];
  return kSteps.front();
}

std::optional<QString> audioSpeedBadgeText(double speed) {
  if (speed == 1.0) return std::nullopt;
  // Fifteen digits hide binary rounding noise. A whole number prints without a point, so 2.0
  // becomes "2" and gets its ".0" back.
  QString text = QString::number(speed, 'g', 15);
  if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
  return text + QLatin1Char('x');
}

QString audioTrackTitle(const downloads::DownloadEntity& download) {
  const QString title = download.title.value_or(download.filenameWithoutExtension()).trimmed();
  // value_or() covers a missing title only; one made of spaces is caught here after trimming.
  return title.isEmpty() ? download.filenameWithoutExtension() : title;
}

QString audioTrackFacts(const downloads::DownloadEntity& download) {
  QStringList facts;
  if (download.uploader && !download.uploader->trimmed().isEmpty()) facts << download.uploader->trimmed();
  const qsizetype dot = download.filename.lastIndexOf(QLatin1Char('.'));
  // "song.live.mp3" gives "MP3"; a name without a dot is shown whole.
  facts << (dot < 0 ? download.filename : download.filename.mid(dot + 1)).toUpper();
  facts << core::FileUtils::formatBytes(download.totalBytes);
  return facts.join(QStringLiteral("  \u2022  "));
}

double audioSeekFraction(qint64 positionMs, qint64 durationMs) {
  // Keeps the division from a zero or negative duration.
  if (durationMs < 1) return 0;
  return std::clamp(double(positionMs) / double(durationMs), 0.0, 1.0);
}

int audioPlayerCornerRadius(core::Brand brand) { return core::brandTraits(brand).shape.controlRadius; }

int audioChapterRingRadius(core::Brand brand) { return core::brandTraits(brand).shape.button; }

}  // namespace app::player
