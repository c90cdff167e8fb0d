/*
 * Lets the user pick one of a link's audio tracks and tells whether the shown one is the original.
 * The owner passes the track list and selected code in through sync, and a pick goes back out as
 * the trackChosen signal. The row stores no selected code of its own; it keeps the last track list
 * only to tell when the drop-down items need rebuilding.
 */
#include "features/download_views/options/audio_track_row.h"

#include "core/l10n/localization_layer.h"
#include "features/download_views/options/config_preferences_panel_parts.h"

#include <QtWidgets/QBoxLayout>

namespace app::download_views {

AudioTrackRow::AudioTrackRow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("config-audio-track"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 4, 8, 4);
  column->setSpacing(6);
  auto* row = new QHBoxLayout();
  row->setSpacing(10);
  row->addWidget(new PanelGlyph(controls::AppGlyph::audioTrack, 20, this), 0, Qt::AlignBottom);
  dropdown_ = new PanelDropdown(QStringLiteral("config-audio-language"), this);
  row->addWidget(dropdown_, 1);
  column->addLayout(row);
  hint_ = new InlineHint(QStringLiteral("config-audio-language-hint"), this);
  column->addWidget(hint_);
  // The item values are the track codes set in sync, so toString gives the code back.
  connect(dropdown_, &PanelDropdown::chosen, this, [this](const QVariant& value) { Q_EMIT trackChosen(value.toString()); });
}

std::optional<downloads::AudioTrack> AudioTrackRow::shownTrack(const QList<downloads::AudioTrack>& tracks,
                                                    const std::optional<QString>& selectedCode) {
  if (tracks.isEmpty()) return std::nullopt;
  for (const downloads::AudioTrack& track : tracks) {
    if (selectedCode && track.code == *selectedCode) return track;
  }
  // No selection, or a code that is not in the list, falls back to the first track: with en and
  // de, a selected fr shows en.
  return tracks.first();
}

void AudioTrackRow::sync(const QList<downloads::AudioTrack>& tracks, const std::optional<QString>& selectedCode) {
  dropdown_->setLabel(l10n::translate(QStringLiteral("configDialog.audioLanguage")));
  // The flag covers the first call: an empty list would equal the still empty tracks_, and
  // setItems would be skipped.
  if (!itemsMade_ || tracks != tracks_) {
    QList<std::tuple<QVariant, QString, QString>> items;
    for (const downloads::AudioTrack& track : tracks) {
      const QString text =
          track.isOriginal
              ? l10n::translate(QStringLiteral("configDialog.audioLanguageOriginal"), {{QStringLiteral("lang"), track.displayName()}})
              : track.displayName();
      items.append({track.code, text, QStringLiteral("config-audio-track-") + track.code});
    }
    dropdown_->setItems(items);
    tracks_ = tracks;
    itemsMade_ = true;
  }
  const std::optional<downloads::AudioTrack> shown = shownTrack(tracks, selectedCode);
  // Set after the items, so that the value refers to the current list. With no tracks the value is
  // left as it is.
  if (shown) dropdown_->setValue(shown->code);
  hint_->setText(l10n::translate(shown && shown->isOriginal ? QStringLiteral("configDialog.audioLanguageHintOriginal")
                                                           : QStringLiteral("configDialog.audioLanguageHintDubbed")));
}

}  // namespace app::download_views
