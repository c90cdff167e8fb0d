#pragma once

// Keeping audio bit rates honest: the choices offered are those the source can reach, and a label
// or file name that promises a rate the delivered file does not have is rewritten after delivery.
// Stateless.

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::downloads {
struct Quality;
}

namespace app::media_output {


// How far a measured rate may stray from a labelled one: 8 %, at least 6 kbit/s.
int audioBitrateToleranceKbps(int kbps);
// The offered rates (in their order) that the source can deliver, led by the source's own rate
// when none of them is close to it.
QList<int> reachableAudioBitrates(const QList<int>& offered, double sourceKbps);
int capAudioBitrate(int kbps, const QList<int>& reachable);
// The best native bit rate of the raw audio choices for "m4a" or "opus"; nothing when one of them
// does not state its rate.
std::optional<double> nativeAudioKbpsFor(const QString& format, const QList<downloads::Quality>& qualities);
// "<format> · <kbps>kbps" with the delivered rate when the labelled one is off by more than the
// tolerance; nothing when it is right, lossless or not such a label.
std::optional<QString> deliveredAudioLabel(int deliveredKbps, const QString& label);
// The rate named in a file name's bracketed label ("Song [MP3 · 320kbps].mp3").
std::optional<int> deliveredNameKbps(const QString& fileName);

struct DeliveredAudioStem {
  QString producedStem;
  QString deliveredStem;

  bool operator==(const DeliveredAudioStem&) const = default;

  static std::optional<DeliveredAudioStem> of(const QString& fileName, int deliveredKbps);
  // The produced stem replaced in this name and in side files named after it (".en.srt").
  QString apply(const QString& fileName) const;
};

}  // namespace app::media_output
