#pragma once

// The subtitles-and-audio menu's rules: track names, the entries in their order with what each
// one selects, the delay badge, the background opacity presets, and the subtitle look as the
// player's own subtitle options.

#include "features/player/data/sidecar_subtitles.h"
#include "features/player/public/media_player.h"

#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtGui/QColor>

#include <optional>

namespace app::player {

struct SubtitleViewConfiguration;

// The English name of a three-letter language code, or the code as it came.
QString isoToLanguageName(const QString& code);
// "English (eng)", else the title, else "Track <index + 1>".
QString audioTrackLabel(const MediaTrack& track, int index);
// The title, else the language, else "Track <id>".
QString embeddedSubtitleLabel(const MediaTrack& track);
// "" for 0, "+250ms", "-100ms".
QString subtitleDelayBadge(int delayMs);
// Of 0.0, 0.25, 0.5 and 0.75 the nearest to `alpha`; on a tie the lower.
double nearestBackgroundOpacityPreset(double alpha);

enum class SubtitleMenuEntryKind { heading, tick, divider, action };

struct SubtitleMenuEntry {
  SubtitleMenuEntryKind kind = SubtitleMenuEntryKind::action;
  QString textKey;  // a text of the catalogue ("player.audioTrack"), or empty when `text` is the label
  QString text;     // a label made from the media (track names, file names)
  QString value;
  bool ticked = false;
  QString badge;
  bool operator==(const SubtitleMenuEntry&) const = default;
};

struct SubtitleMenuInputs {
  MediaTracks tracks;
  QString currentAudioId = QStringLiteral("no");
  std::optional<MediaTrack> currentSubtitle;  // none: off
  QList<ExternalSubtitle> externals;
  int delayMs = 0;
};

QList<SubtitleMenuEntry> subtitleMenuEntries(const SubtitleMenuInputs& inputs);

// What a chosen value selects: a track id of the lists ("no" for off), an external file, or one of
// the four actions ("delay", "load_file", "search_online", "appearance"); none for a value that
// names nothing any more.
struct SubtitleMenuChoice {
  enum class Kind { audio, subtitle, external, action, nothing } kind = Kind::nothing;
  QString trackId;
  std::optional<ExternalSubtitle> external;
  QString action;
};
SubtitleMenuChoice subtitleMenuChoice(const QString& value, const SubtitleMenuInputs& inputs);

// The player's subtitle options for a look: size, colours, background and bottom margin. `lift`
// raises the text further, in the player's units (a picture 720 high), e.g. over the control bar.
QList<QPair<QString, QString>> subtitleLookOptions(const SubtitleViewConfiguration& look, int lift = 0);

// How far the text must rise, in the player's units, to clear `coveredPx` of a picture `pictureHeightPx`
// high: 0 when nothing covers it or there is no picture.
int subtitleLiftFor(int coveredPx, int pictureHeightPx);

}  // namespace app::player
