/*
 * Builds the audio quality choices on offer, each an intent paired with an optional bit rate in
 * kbps. The factory functions fix how the two are paired, the fixed list is made from them once,
 * and optionsIncluding derives from that list one in which the current choice has a place. The
 * hash and the text form are built from the same two fields.
 */
#include "features/download_views/public/options/audio_quality_choice.h"

#include "core/errors/text_form.h"

#include <algorithm>

namespace app::download_views {

AudioQualityChoice AudioQualityChoices::bestAvailable() {
  return AudioQualityChoice{AudioQualityIntent::bestAvailable, std::nullopt};
}

AudioQualityChoice AudioQualityChoices::automatic() {
  return AudioQualityChoice{AudioQualityIntent::boundedAutomatic, settings::kBoundedAutomaticBitrateKbps};
}

AudioQualityChoice AudioQualityChoices::explicitBitrate(qint64 kbps) {
  return AudioQualityChoice{AudioQualityIntent::explicitBitrate, kbps};
}

const QList<AudioQualityChoice>& AudioQualityChoices::fixedOptions() {
  // Built on the first call and shared afterwards, so the returned reference stays valid between
  // calls.
  static const QList<AudioQualityChoice> options = [] {
    QList<AudioQualityChoice> list{bestAvailable(), automatic()};
    for (const qint64 kbps : {320, 256, 192, 160, 128, 96, 64, 48, 32}) list.append(explicitBitrate(kbps));
    return list;
  }();
  return options;
}

QList<AudioQualityChoice> AudioQualityChoices::optionsIncluding(const AudioQualityChoice& current) {
  const QList<AudioQualityChoice>& fixed = fixedOptions();
  if (fixed.contains(current)) return fixed;
  // Automatic capped below its usual bit rate is still the one automatic entry, in its place.
  if (current.intent == AudioQualityIntent::boundedAutomatic) {
    QList<AudioQualityChoice> options = fixed;
    // The index is found because the fixed list was built with this same automatic() value.
    options.replace(options.indexOf(automatic()), current);
    return options;
  }
  QList<AudioQualityChoice> sorted;
  for (const AudioQualityChoice& option : fixed) {
    if (option.intent == AudioQualityIntent::explicitBitrate) sorted.append(option);
  }
  sorted.append(current);
  // Sorts from high to low: a current choice of 224 kbps lands between 256 and 192. A missing rate
  // counts as 0 and goes last.
  std::stable_sort(sorted.begin(), sorted.end(), [](const AudioQualityChoice& a, const AudioQualityChoice& b) {
    return a.bitrateKbps.value_or(0) > b.bitrateKbps.value_or(0);
  });
  // Prepending runs in reverse order: best available ends up first and automatic second, as in the
  // fixed list.
  sorted.prepend(automatic());
  sorted.prepend(bestAvailable());
  return sorted;
}

std::size_t AudioQualityChoices::hash(const AudioQualityChoice& choice) {
  return core::hashCombine(core::hashCombine(0xa0c, static_cast<std::size_t>(choice.intent)),
                           core::hashOf(choice.bitrateKbps));
}

QString AudioQualityChoices::text(const AudioQualityChoice& choice) {
  return QStringLiteral("AudioQualityChoice(intent: ") + settings::toString(choice.intent) +
         QStringLiteral(", kbps: ") + core::textOf(choice.bitrateKbps) + QLatin1Char(')');
}

}  // namespace app::download_views
