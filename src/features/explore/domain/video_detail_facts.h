#pragma once

// The texts of a selected video's detail: its facts line and the quality cards, taken from the
// analysis. Values a site gives may be absent, zero, negative or not numbers at all; each of those
// simply leaves its part out.

#include "features/downloads/records/video_info.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::explore {

enum class FormatType { video, audio };

// Short names by case-sensitive prefix, first match wins; anything else as it stands.
QString shortAudioCodec(const QString& codec);
QString shortVideoCodec(const QString& codec);

// "2.5 Mbps" from 1000 kbit/s on, else "999 kbps"; none unless above 0.
std::optional<QString> bitrateText(std::optional<double> kbps);
// KB without decimals, MB with one, GB with two; none for an absent, zero or negative size.
std::optional<QString> qualitySizeText(std::optional<qint64> bytes);
// The upload date in the current language (its medium form, "Mar 5, 2024" in English).
QString detailDate(const QDateTime& date);

// The formats the detail shows: one video format per height (the first, highest first), at most 5,
// and the first 3 audio-only formats. The "best" shortcut choice is no format of its own.
struct DetailFormats {
  QList<downloads::Quality> video;
  QList<downloads::Quality> audio;
};
inline constexpr int kDetailVideoCards = 5;
inline constexpr int kDetailAudioCards = 3;
DetailFormats detailFormats(const downloads::VideoInfo& info);

// Bitrate, audio codec, then the frame rate or else the upload date, joined by "  ·  ".
QString detailFactsLine(const downloads::VideoInfo& info);

// A card's two lines: the analysis's label (it names the height or the audio container), and the
// codec (video cards only), the frame rate and the size joined by " • ".
QString qualityCardTitle(const downloads::Quality& format);
QString qualityCardDetail(const downloads::Quality& format, FormatType type);

}  // namespace app::explore
