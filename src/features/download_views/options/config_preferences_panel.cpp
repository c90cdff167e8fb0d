/*
 * Builds the panel's rows once and then keeps them in step with one state object, state_. A
 * control's signal goes to apply(), which changes state_, calls sync() to push the state back into
 * the widgets, and reports through notifyChanged() if the change says a value moved. Header taps
 * and "show more" taps change state_ and call sync() directly, so they skip the report. build()
 * must run before retranslate() and sync(), since both use the widgets it makes. Rows that make
 * new chips set chainDirty_, and the next end of sync() rebuilds the keyboard order.
 */
#include "features/download_views/options/config_preferences_panel.h"

#include "core/l10n/localization_layer.h"
#include "features/download_views/options/audio_track_row.h"
#include "features/download_views/options/choice_controls.h"
#include "features/download_views/options/config_preferences_panel_parts.h"
#include "features/download_views/options/range_slider_section.h"
#include "features/download_views/options/subtitle_selection.h"
#include "widgets/controls/app_glyphs.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QBoxLayout>

namespace app::download_views {

using settings::AudioCodecPreference;
using settings::ContainerFormatPreference;
using settings::FpsPreference;
using settings::VideoCodecPreference;

namespace {

QString panelTr(const char* key) { return l10n::translate(QLatin1String(key)); }

// Each enumerator travels as an int inside the QVariant. sync() passes the same int to setValue()
// so that the item is found, and the `chosen` handlers cast it back. The key is left empty, so
// setItems() stores no identity for these items.
template <typename E>
QList<std::tuple<QVariant, QString, QString>> panelEnumItems(const QList<E>& values) {
  QList<std::tuple<QVariant, QString, QString>> items;
  for (const E value : values) items.append({static_cast<int>(value), settings::displayName(value), QString()});
  return items;
}

// Focusable widgets below `widget` in showing order: a widget before its content, a layout's items
// in layout order (flow layouts keep their chips' order there), other children after them.
void panelFocusOrder(QWidget* widget, QList<QWidget*>& out);

// Every widget met here goes into `seen`, including those of nested layouts, because they are
// children of the same parent widget and the caller would otherwise list them a second time.
// Spacers are neither widget nor layout and fall through.
void panelFocusOrderOfLayout(QLayout* layout, QList<QWidget*>& out, QSet<QWidget*>& seen) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QWidget* w = item->widget()) {
      seen.insert(w);
      panelFocusOrder(w, out);
    } else if (QLayout* inner = item->layout()) {
      panelFocusOrderOfLayout(inner, out, seen);
    }
  }
}

// Tests the Tab bit and not the whole policy, so StrongFocus counts and ClickFocus does not.
// Visibility is not tested: the controls of a closed section get their place too and keep it when
// the section opens.
void panelFocusOrder(QWidget* widget, QList<QWidget*>& out) {
  if (widget->focusPolicy() & Qt::TabFocus) out.append(widget);
  QSet<QWidget*> seen;
  if (QLayout* layout = widget->layout()) panelFocusOrderOfLayout(layout, out, seen);
  for (QObject* child : widget->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    // Child windows such as popups have a Tab chain of their own, and setTabOrder() only links
    // widgets of one window.
    if (w != nullptr && !w->isWindow() && !seen.contains(w)) panelFocusOrder(w, out);
  }
}

}  // namespace

ConfigPreferencesPanel::ConfigPreferencesPanel(ConfigPreferencesPanelInputs inputs, ChangeCallback onChanged,
                                               QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("config-preferences-panel"));
  // Reads inputs_ and not the parameter, which has already been moved from.
  state_ = ConfigPreferencesPanelState::initial(inputs_);
  build();
  retranslate();
  sync();
}

ConfigPreferencesPanel::~ConfigPreferencesPanel() = default;

// Runs once, from the constructor. Widgets get their Qt parent here, which deletes them, so the
// member pointers own nothing. Titles, labels and values are left to retranslate() and sync().
void ConfigPreferencesPanel::build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);

  // Made in the order they show, which is also the keyboard order.
  audioRow_ = new AudioTrackRow(this);
  column->addWidget(audioRow_);
  connect(audioRow_, &AudioTrackRow::trackChosen, this, [this](const QString& code) {
    // Capturing `code` by reference works because apply() calls the change before it returns; the
    // other handlers rely on this too. Returning true reports the choice even if the same track is
    // picked again.
    apply([&code](ConfigPreferencesPanelState& s) {
      s.selectedAudioTrackCode = code;
      return true;
    });
  });

  timeSection_ = new PanelSection(QStringLiteral("config-section-time-range"), controls::AppGlyph::film, true, this);
  timeRange_ = new TimeRangeSection(timeSection_->content());
  timeSection_->contentLayout()->addWidget(timeRange_);
  column->addWidget(timeSection_);
  // Flips only the expanded flag. While the toggle is off, PanelSection::sync() keeps the section
  // closed whatever this flag says.
  connect(timeSection_, &PanelSection::headerTapped, this, [this] {
    state_.timeRangeExpanded = !state_.timeRangeExpanded;
    sync();
  });
  connect(timeSection_, &PanelSection::toggleChanged, this,
          [this](bool on) { apply([on](ConfigPreferencesPanelState& s) { return s.setTimeRangeEnabled(on); }); });
  // Reads the duration at each call, so the handlers below follow a later setInputs() without
  // being connected again. An unknown duration counts as zero; the section is hidden in that case.
  auto total = [this] { return inputs_.videoInfo.duration.value_or(downloads::Duration{0}); };
  connect(timeRange_, &TimeRangeSection::sliderMoved, this, [this](qint64 start, qint64 end) {
    apply([start, end](ConfigPreferencesPanelState& s) { return s.timeRange.setRangeSeconds(start, end); });
  });
  connect(timeRange_, &TimeRangeSection::startEdited, this, [this, total](const QString& text) {
    apply([&text, total](ConfigPreferencesPanelState& s) { return s.timeRange.syncStartFromText(text, total()); });
  });
  connect(timeRange_, &TimeRangeSection::endEdited, this, [this, total](const QString& text) {
    apply([&text, total](ConfigPreferencesPanelState& s) { return s.timeRange.syncEndFromText(text, total()); });
  });
  connect(timeRange_, &TimeRangeSection::startFinished, this, [this, total] {
    apply([total](ConfigPreferencesPanelState& s) { return s.timeRange.finalizeStartField(total()); });
  });
  connect(timeRange_, &TimeRangeSection::endFinished, this, [this, total] {
    apply([total](ConfigPreferencesPanelState& s) { return s.timeRange.finalizeEndField(total()); });
  });
  // Only marks the order as stale. If the signal comes while sync() is updating this row, the
  // chain is rebuilt at the end of that same sync(), once the later rows are up to date.
  connect(timeRange_, &TimeRangeSection::chipsChanged, this, [this] { chainDirty_ = true; });
  connect(timeRange_, &TimeRangeSection::chapterChosen, this, [this](int index) {
    // The index refers to the chapter list in inputs_, which setInputs() can replace by a shorter
    // one. With three chapters, 0 to 2 pass and 3 is ignored.
    if (index < 0 || index >= inputs_.videoInfo.chapters.size()) return;
    const downloads::ChapterInfo chapter = inputs_.videoInfo.chapters[index];
    apply([&chapter](ConfigPreferencesPanelState& s) { return s.timeRange.applyChapter(chapter); });
  });

  format_.section =
      new PanelSection(QStringLiteral("config-section-format"), controls::AppGlyph::settings, false, this);
  format_.videoCodec = new PanelDropdown(QStringLiteral("config-video-codec"), format_.section->content());
  format_.audioCodec = new PanelDropdown(QStringLiteral("config-audio-codec"), format_.section->content());
  format_.fps = new PanelDropdown(QStringLiteral("config-frame-rate"), format_.section->content());
  // The frame rates do not depend on the container, so they are filled once here; the two codec
  // lists are left to sync().
  format_.fps->setItems(
      panelEnumItems(QList<FpsPreference>{FpsPreference::auto_, FpsPreference::prefer60, FpsPreference::prefer30}));
  for (PanelDropdown* d : {format_.videoCodec, format_.audioCodec, format_.fps})
    format_.section->contentLayout()->addWidget(d);
  column->addWidget(format_.section);
  connect(format_.section, &PanelSection::headerTapped, this, [this] {
    state_.formatExpanded = !state_.formatExpanded;
    sync();
  });
  connect(format_.videoCodec, &PanelDropdown::chosen, this, [this](const QVariant& v) {
    apply([&v](ConfigPreferencesPanelState& s) {
      s.videoCodec = static_cast<VideoCodecPreference>(v.toInt());
      return true;
    });
  });
  connect(format_.audioCodec, &PanelDropdown::chosen, this, [this](const QVariant& v) {
    apply([&v](ConfigPreferencesPanelState& s) {
      s.audioCodec = static_cast<AudioCodecPreference>(v.toInt());
      return true;
    });
  });
  connect(format_.fps, &PanelDropdown::chosen, this, [this](const QVariant& v) {
    apply([&v](ConfigPreferencesPanelState& s) {
      s.fps = static_cast<FpsPreference>(v.toInt());
      return true;
    });
  });

  extras_.section = new PanelSection(QStringLiteral("config-section-extras"), controls::AppGlyph::check, false, this);
  extras_.embedThumbnail =
      new CheckRow(QStringLiteral("config-embed-thumbnail"), QString(), extras_.section->content());
  extras_.embedMetadata = new CheckRow(QStringLiteral("config-embed-metadata"), QString(), extras_.section->content());
  extras_.embedChapters = new CheckRow(QStringLiteral("config-embed-chapters"), QString(), extras_.section->content());
  for (CheckRow* row : {extras_.embedThumbnail, extras_.embedMetadata, extras_.embedChapters})
    extras_.section->contentLayout()->addWidget(row);
  column->addWidget(extras_.section);
  connect(extras_.section, &PanelSection::headerTapped, this, [this] {
    state_.extrasExpanded = !state_.extrasExpanded;
    sync();
  });
  // The comma expression flips the flag and then yields true. Returning the assignment alone would
  // give the new flag, so switching the option off would look like "nothing changed" and go
  // unreported.
  extras_.embedThumbnail->setOnTap(
      [this] { apply([](ConfigPreferencesPanelState& s) { return (s.embedThumbnail = !s.embedThumbnail, true); }); });
  extras_.embedMetadata->setOnTap(
      [this] { apply([](ConfigPreferencesPanelState& s) { return (s.embedMetadata = !s.embedMetadata, true); }); });
  extras_.embedChapters->setOnTap(
      [this] { apply([](ConfigPreferencesPanelState& s) { return (s.embedChapters = !s.embedChapters, true); }); });

  subtitlesSection_ =
      new PanelSection(QStringLiteral("config-section-subtitles"), controls::AppGlyph::chatBubble, true, this);
  subtitles_ = new SubtitleSelection(subtitlesSection_->content());
  subtitlesSection_->contentLayout()->addWidget(subtitles_);
  column->addWidget(subtitlesSection_);
  connect(subtitlesSection_, &PanelSection::headerTapped, this, [this] {
    state_.subtitlesExpanded = !state_.subtitlesExpanded;
    sync();
  });
  connect(subtitlesSection_, &PanelSection::toggleChanged, this,
          [this](bool on) { apply([on](ConfigPreferencesPanelState& s) { return s.setSubtitlesEnabled(on); }); });
  connect(subtitles_, &SubtitleSelection::trackChosen, this, [this](const downloads::SubtitleTrackInfo& track, bool on) {
    apply([&track, on](ConfigPreferencesPanelState& s) { return s.chooseSubtitleTrack(track, on); });
  });
  connect(subtitles_, &SubtitleSelection::chipsChanged, this, [this] { chainDirty_ = true; });
  // remove() tells whether the title was in the set, and it is inserted only if it was not, so
  // each tap flips that one section.
  connect(subtitles_, &SubtitleSelection::showMoreTapped, this, [this](const QString& title) {
    // Only what is shown changes; nothing is reported.
    if (!state_.expandedSubtitleSections.remove(title)) state_.expandedSubtitleSections.insert(title);
    sync();
  });
  // Captures `this` to hand over the video's details as they are at the time of the tap.
  connect(subtitles_, &SubtitleSelection::includeAutoChanged, this, [this](bool on) {
    apply([this, on](ConfigPreferencesPanelState& s) { return s.setIncludeAutoSubs(on, inputs_.videoInfo); });
  });
  connect(subtitles_, &SubtitleSelection::formatChosen, this, [this](const QString& format) {
    apply([&format](ConfigPreferencesPanelState& s) {
      s.subtitlesFormat = format;
      return true;
    });
  });
  connect(subtitles_, &SubtitleSelection::subtitleOnlyChanged, this,
          [this](bool on) { apply([on](ConfigPreferencesPanelState& s) { return s.setSubtitleOnly(on); }); });
  // Takes up the spare height, so the sections stay together at the top when some are closed or
  // hidden.
  column->addStretch(1);
}

// Sets only the texts this panel gives out itself. Both callers run sync() afterwards, which
// brings the rows inside the sections up to date.
void ConfigPreferencesPanel::retranslate() {
  timeSection_->setTitle(panelTr("configDialog.sectionTimeRange"));
  format_.section->setTitle(panelTr("configDialog.sectionFormat"));
  extras_.section->setTitle(panelTr("configDialog.sectionExtras"));
  subtitlesSection_->setTitle(panelTr("configDialog.sectionSubtitles"));
  format_.videoCodec->setLabel(panelTr("settings.videoCodec"));
  format_.audioCodec->setLabel(panelTr("settings.audioCodec"));
  format_.fps->setLabel(panelTr("settings.frameRate"));
  extras_.embedThumbnail->setSemanticLabel(panelTr("configDialog.embedThumbnail"));
  extras_.embedMetadata->setSemanticLabel(panelTr("configDialog.embedMetadata"));
  extras_.embedChapters->setSemanticLabel(panelTr("configDialog.embedChapters"));
}

// Moves values from the state to the widgets and reports nothing, so it can run after any change.
// Setting a drop-down here does not come back as a user's choice, because PanelDropdown emits
// `chosen` only when the user picks an item.
void ConfigPreferencesPanel::sync() {
  const downloads::VideoInfo& info = inputs_.videoInfo;
  const bool audioFile = inputs_.fileType == settings::DownloadFileType::audio;

  audioRow_->setVisible(!info.availableAudioTracks.isEmpty());
  if (!info.availableAudioTracks.isEmpty()) audioRow_->sync(info.availableAudioTracks, state_.selectedAudioTrackCode);

  timeSection_->setVisible(info.duration.has_value());
  timeSection_->sync(state_.timeRangeExpanded, state_.timeRange.enabled);
  // isOpen() is valid only after the section's own sync() above has worked out the new open flag.
  // A closed section's content is not updated; opening it goes through sync() again and fills it
  // then.
  if (info.duration && timeSection_->isOpen()) {
    timeRange_->sync(state_, *info.duration, info.chapters, inputs_.ffmpegAvailable);
  }

  format_.section->setVisible(!audioFile && inputs_.showFormatSection);
  format_.section->sync(state_.formatExpanded);
  // Refills the lists only when the container differs from the one they were made for.
  // codecItemsFor starts as mp4, so without codecItemsMade a panel that starts with mp4 would
  // match at once and keep its lists empty.
  if (!format_.codecItemsMade || format_.codecItemsFor != state_.containerFormat) {
    format_.videoCodec->setItems(panelEnumItems(PanelChoices::videoCodecsFor(state_.containerFormat)));
    format_.audioCodec->setItems(panelEnumItems(PanelChoices::audioCodecsFor(state_.containerFormat)));
    format_.codecItemsFor = state_.containerFormat;
    format_.codecItemsMade = true;
  }
  // Has to follow the refill: setValue() ignores a value that is not among the items.
  format_.videoCodec->setValue(static_cast<int>(state_.videoCodec));
  format_.audioCodec->setValue(static_cast<int>(state_.audioCodec));
  format_.fps->setValue(static_cast<int>(state_.fps));

  // Visibility is not touched here, so unlike the format and subtitle sections this one also shows
  // for audio files.
  extras_.section->sync(state_.extrasExpanded);
  extras_.embedThumbnail->setValue(state_.embedThumbnail);
  extras_.embedMetadata->setValue(state_.embedMetadata);
  extras_.embedChapters->setValue(state_.embedChapters);

  subtitlesSection_->setVisible(!audioFile && inputs_.showSubtitlesSection);
  subtitlesSection_->sync(state_.subtitlesExpanded, state_.subtitlesEnabled);
  if (subtitlesSection_->isOpen()) subtitles_->sync(state_, info, inputs_.showSubtitleOnlyOption);
  // Comes last because the rows synced above may have added chips during this very call.
  if (chainDirty_) orderKeyboardChain();
}

// Links neighbours pair by pair: for a, b, c it calls (a, b) and then (b, c), so each call builds
// on the one before. With fewer than two widgets nothing is linked.
void ConfigPreferencesPanel::orderKeyboardChain() {
  chainDirty_ = false;
  QList<QWidget*> order;
  panelFocusOrder(this, order);
  for (qsizetype i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

// Redraws even when the change reports false, so a control that has moved on its own falls back to
// what the state holds. The report has to stay the last step, because the callback may destroy the
// panel and no member may be used after that.
void ConfigPreferencesPanel::apply(const std::function<bool(ConfigPreferencesPanelState&)>& change) {
  const bool changed = change(state_);
  sync();
  if (changed) notifyChanged();
}

void ConfigPreferencesPanel::notifyChanged() {
  // Taken once into a local, so the callback and the signal carry the same choice and the object
  // outlives a panel deleted by the callback.
  const PreferencesOverrides overrides = currentState();
  // The callback may close the sheet and with it this panel.
  QPointer<ConfigPreferencesPanel> alive(this);
  if (onChanged_) onChanged_(overrides);
  if (alive) Q_EMIT changed(overrides);
}

void ConfigPreferencesPanel::setInputs(ConfigPreferencesPanelInputs inputs) {
  // Compares the old inputs with the new ones, so it must run before the move replaces inputs_ and
  // empties the parameter.
  state_.refreshAudioTrack(inputs_, inputs);
  inputs_ = std::move(inputs);
  sync();
}

PreferencesOverrides ConfigPreferencesPanel::currentState() { return state_.currentState(inputs_.videoInfo); }

void ConfigPreferencesPanel::setContainerFormat(ContainerFormatPreference container) {
  // The sync() also refills the codec lists, since the state's container no longer matches
  // codecItemsFor.
  if (state_.setContainerFormat(container)) sync();
}

void ConfigPreferencesPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Qt sends this event when a translator is installed or removed.
  if (event->type() == QEvent::LanguageChange) {
    retranslate();
    sync();
  }
}

}  // namespace app::download_views
