/*
 * Turns the tracks and external files into a flat menu, and turns the value of a chosen entry back
 * into a selection. The two halves meet only in the value strings ("audio_", "embedded_" and
 * "external_" with a suffix, "off" and the action names), so subtitleMenuEntries and
 * subtitleMenuChoice must change together. Tracks are addressed by id but external files by list
 * position, so a choice has to be resolved against the same order of externals the menu was built
 * from. The remaining functions express the subtitle look and its lift over covered parts of the
 * picture as mpv option values.
 */
#include "features/player/domain/subtitle_rules.h"

#include "features/player/public/player_state_holders.h"

#include <QtCore/QHash>

#include <algorithm>

#include <cmath>

namespace app::player {

namespace {

// These ids are selection modes of the player, not streams. They are kept out of the menu and are
// not matched when a choice is resolved.
bool isPseudoTrack(const MediaTrack& track) { return track.id == QLatin1String("auto") || track.id == QLatin1String("no"); }

QList<MediaTrack> realTracks(const QList<MediaTrack>& tracks) {
  QList<MediaTrack> real;
  for (const MediaTrack& track : tracks) {
    if (!isPseudoTrack(track)) real.append(track);
  }
  return real;
}

bool present(const std::optional<QString>& text) { return text && !text->isEmpty(); }

// mpv writes colours as "#AARRGGBB".
QString mpvColor(const QColor& color) {
  // QString::number drops leading zeros, so the padding to eight digits is what keeps the alpha in
  // its place: 0x080000FF would otherwise be written with seven digits instead of "#080000FF".
  return QStringLiteral("#%1").arg(QString::number(color.rgba(), 16).rightJustified(8, QLatin1Char('0')).toUpper());
}

}  // namespace

QString isoToLanguageName(const QString& code) {
  static const QHash<QString, QString> names{
      {QStringLiteral("eng"), QStringLiteral("English")},    {QStringLiteral("jpn"), QStringLiteral("Japanese")},
      {QStringLiteral("kor"), QStringLiteral("Korean")},     {QStringLiteral("zho"), QStringLiteral("Chinese")},
      {QStringLiteral("cmn"), QStringLiteral("Chinese")},    {QStringLiteral("yue"), QStringLiteral("Cantonese")},
      {QStringLiteral("fra"), QStringLiteral("French")},     {QStringLiteral("deu"), QStringLiteral("German")},
      {QStringLiteral("spa"), QStringLiteral("Spanish")},    {QStringLiteral("por"), QStringLiteral("Portuguese")},
      {QStringLiteral("ita"), QStringLiteral("Italian")},    {QStringLiteral("rus"), QStringLiteral("Russian")},
      {QStringLiteral("ara"), QStringLiteral("Arabic")},     {QStringLiteral("hin"), QStringLiteral("Hindi")},
      {QStringLiteral("vie"), QStringLiteral("Vietnamese")}, {QStringLiteral("tha"), QStringLiteral("Thai")},
      {QStringLiteral("ind"), QStringLiteral("Indonesian")}, {QStringLiteral("msa"), QStringLiteral("Malay")},
      {QStringLiteral("nld"), QStringLiteral("Dutch")},      {QStringLiteral("pol"), QStringLiteral("Polish")},
      {QStringLiteral("swe"), QStringLiteral("Swedish")},    {QStringLiteral("tur"), QStringLiteral("Turkish")},
      {QStringLiteral("und"), QStringLiteral("Undetermined")},
  };
  // Only the lookup is lower-cased; an unlisted code is returned with its own spelling.
  return names.value(code.toLower(), code);
}

QString audioTrackLabel(const MediaTrack& track, int index) {
  // For audio the language goes before the title, the reverse of embeddedSubtitleLabel. A code
  // without a known name appears twice, as in "xyz (xyz)".
  if (present(track.language)) return isoToLanguageName(*track.language) + QStringLiteral(" (") + *track.language + QLatin1Char(')');
  if (present(track.title)) return *track.title;
  return QStringLiteral("Track %1").arg(index + 1);
}

QString embeddedSubtitleLabel(const MediaTrack& track) {
  if (present(track.title)) return *track.title;
  if (present(track.language)) return *track.language;
  return QStringLiteral("Track ") + track.id;
}

QString subtitleDelayBadge(int delayMs) {
  if (delayMs == 0) return {};
  // Only the plus is added by hand, because the number brings its own minus.
  return (delayMs > 0 ? QStringLiteral("+") : QString()) + QString::number(delayMs) + QStringLiteral("ms");
}

double nearestBackgroundOpacityPreset(double alpha) {
  double best = 0.0;
  for (const double preset : {0.0, 0.25, 0.5, 0.75}) {
    // The strict comparison and the ascending presets together settle ties downwards: 0.125 is
    // equally far from 0.0 and 0.25 and stays at 0.0. Values above the range end at 0.75.
    if (std::abs(alpha - preset) < std::abs(alpha - best)) best = preset;
  }
  return best;
}

QList<SubtitleMenuEntry> subtitleMenuEntries(const SubtitleMenuInputs& inputs) {
  using K = SubtitleMenuEntryKind;
  QList<SubtitleMenuEntry> entries;
  const QList<MediaTrack> audio = realTracks(inputs.tracks.audio);
  // With fewer than two real tracks there is nothing to choose between, so the audio section and
  // its divider are left out.
  if (audio.size() >= 2) {
    entries.append({K::heading, QStringLiteral("player.audioTrack"), {}, {}, false, {}});
    for (int i = 0; i < audio.size(); ++i) {
      // The index counts real tracks only, so an untitled first track reads "Track 1" even when
      // "auto" and "no" precede it in the player's list.
      entries.append({K::tick, {}, audioTrackLabel(audio[i], i), QStringLiteral("audio_") + audio[i].id,
                      audio[i].id == inputs.currentAudioId, {}});
    }
    entries.append({K::divider, {}, {}, {}, false, {}});
  }
  // When this is false, currentSubtitle is certain to hold a track; the later ticks dereference it
  // only behind that check.
  const bool off = !inputs.currentSubtitle || inputs.currentSubtitle->id == QLatin1String("no");
  entries.append({K::heading, QStringLiteral("player.subtitles"), {}, {}, false, {}});
  entries.append({K::tick, QStringLiteral("player.subtitleOff"), {}, QStringLiteral("off"), off, {}});
  QList<MediaTrack> embedded;
  for (const MediaTrack& track : realTracks(inputs.tracks.subtitle)) {
    // Subtitle tracks loaded from outside are skipped here, as the external files get their own
    // section from inputs.externals.
    if (!track.external) embedded.append(track);
  }
  if (!embedded.isEmpty()) {
    entries.append({K::heading, QStringLiteral("player.subtitleEmbedded"), {}, {}, false, {}});
    for (const MediaTrack& track : embedded) {
      entries.append({K::tick, {}, embeddedSubtitleLabel(track), QStringLiteral("embedded_") + track.id,
                      !off && track.id == inputs.currentSubtitle->id, {}});
    }
  }
  if (!inputs.externals.isEmpty()) {
    entries.append({K::divider, {}, {}, {}, false, {}});
    entries.append({K::heading, QStringLiteral("player.subtitleExternalFiles"), {}, {}, false, {}});
    for (int i = 0; i < inputs.externals.size(); ++i) {
      const ExternalSubtitle& file = inputs.externals[i];
      // An external file has no track id to compare, so the current track is matched by title and
      // language, a missing one counting as empty. Two files with the same label and language
      // would both be ticked.
      const bool ticked = !off && inputs.currentSubtitle->external && inputs.currentSubtitle->title.value_or(QString()) == file.label &&
                          inputs.currentSubtitle->language.value_or(QString()) == file.languageCode;
      // The value holds the position in inputs.externals, which subtitleMenuChoice uses as an
      // index.
      entries.append({K::tick, {}, file.label + QStringLiteral(" (.") + file.extension + QLatin1Char(')'),
                      QStringLiteral("external_%1").arg(i), ticked, {}});
    }
  }
  entries.append({K::divider, {}, {}, {}, false, {}});
  entries.append({K::action, QStringLiteral("player.subtitleDelay"), {}, QStringLiteral("delay"), false, subtitleDelayBadge(inputs.delayMs)});
  entries.append({K::action, QStringLiteral("subtitleAppearance.loadFile"), {}, QStringLiteral("load_file"), false, {}});
  entries.append({K::action, QStringLiteral("subtitleSearch.online"), {}, QStringLiteral("search_online"), false, {}});
  entries.append({K::action, QStringLiteral("subtitleAppearance.appearance"), {}, QStringLiteral("appearance"), false, {}});
  return entries;
}

SubtitleMenuChoice subtitleMenuChoice(const QString& value, const SubtitleMenuInputs& inputs) {
  using Kind = SubtitleMenuChoice::Kind;
  SubtitleMenuChoice choice;
  // An id that is no longer in the list, or that is one of the pseudo tracks, resolves to "no".
  const auto findIn = [](const QList<MediaTrack>& tracks, const QString& id) {
    for (const MediaTrack& track : tracks) {
      if (!isPseudoTrack(track) && track.id == id) return track.id;
    }
    return QStringLiteral("no");
  };
  if (value.startsWith(QLatin1String("audio_"))) {
    choice.kind = Kind::audio;
    // The offsets passed to mid are the prefix lengths: 6 for "audio_", 9 for "embedded_" and
    // "external_".
    choice.trackId = findIn(inputs.tracks.audio, value.mid(6));
  } else if (value == QLatin1String("off")) {
    choice.kind = Kind::subtitle;
    choice.trackId = QStringLiteral("no");
  } else if (value.startsWith(QLatin1String("embedded_"))) {
    choice.kind = Kind::subtitle;
    choice.trackId = findIn(inputs.tracks.subtitle, value.mid(9));
  } else if (value.startsWith(QLatin1String("external_"))) {
    bool ok = false;
    int position = value.mid(9).toInt(&ok);
    // A suffix that is not a number counts as position 0. A number outside the list leaves the
    // kind at nothing, unlike a vanished track, which yields "no".
    if (!ok) position = 0;
    if (position >= 0 && position < inputs.externals.size()) {
      choice.kind = Kind::external;
      choice.external = inputs.externals.at(position);
    }
  } else if (value == QLatin1String("delay") || value == QLatin1String("load_file") || value == QLatin1String("search_online") ||
             value == QLatin1String("appearance")) {
    choice.kind = Kind::action;
    choice.action = value;
  }
  return choice;
}

QList<QPair<QString, QString>> subtitleLookOptions(const SubtitleViewConfiguration& look, int lift) {
  const bool background = look.backgroundColor.alpha() > 0;
  // The bottom padding is limited before the lift is added, so a negative padding does not eat
  // into the lift: -20 with a lift of 50 gives 50. The sum is limited again, so 580 with 100 gives
  // 600. A negative lift counts as 0.
  return {
      {QStringLiteral("sub-font-size"), QString::number(look.fontSize, 'f', 1)},
      {QStringLiteral("sub-color"), mpvColor(look.textColor)},
      {QStringLiteral("sub-back-color"), mpvColor(background ? look.backgroundColor : QColor(Qt::transparent))},
      // A box behind the text replaces the outline; without it the outline keeps text readable.
      {QStringLiteral("sub-border-size"), background ? QStringLiteral("0") : QStringLiteral("3")},
      // The player takes at most 600.
      {QStringLiteral("sub-margin-y"),
       QString::number(std::clamp(std::clamp(qRound(look.padding[3]), 0, 600) + std::max(lift, 0), 0, 600))},
  };
}

int subtitleLiftFor(int coveredPx, int pictureHeightPx) {
  // This also keeps a zero height out of the division below.
  if (coveredPx <= 0 || pictureHeightPx <= 0) return 0;
  // The player scales its margins with the picture: 720 units are the picture's height.
  const qint64 units = (qint64(std::min(coveredPx, pictureHeightPx)) * 720 + pictureHeightPx - 1) / pictureHeightPx;
  // Adding the height minus one before dividing rounds up, so the text clears the covered part
  // fully: 100 of 1080 pixels is 66.7 units and gives 67. Capping the covered part at the height
  // limits the result to 720, so the cast cannot lose anything.
  return int(units);
}

}  // namespace app::player
