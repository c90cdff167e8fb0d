/*
 * Runs a modal form that edits the working preset of an ActivePresetController. Handlers do not
 * change what the form shows: they send the choice to the controller, whose changed signal calls
 * refresh(), and that fills the five sections again from one AdvDlgView. Edits thus reach the
 * controller while the dialog is still open; Done marks them as kept, and closing without it
 * starts revertToOpening(). showB1AdvancedDownloadDefaults() makes the dialog, waits for it to
 * finish, reads the result and lets a revert end before deleting it.
 */
#include "features/home/ui/advanced_download_defaults_dialog.h"

#include "core/utils/detached_task.h"

#include "core/config/brand_config.h"
#include "core/errors/app_exception.h"
#include "core/l10n/bidi.h"
#include "core/l10n/language_change.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/tools/binary_manager.h"
#include "features/download_views/public/options/audio_quality_choice.h"
#include "features/home/domain/advanced_defaults_rules.h"
#include "features/home/domain/save_location_folders.h"
#include "features/home/ui/language_search_dialog.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "features/settings/public/presets/preset_keys.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/folder_chooser.h"
#include "widgets/controls/segmented_button.h"
#include "widgets/theme/app_typography.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFileInfo>
#include <QtCore/QSignalBlocker>
#include <QtGui/QKeyEvent>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

namespace app::home {

namespace {

using settings::FormatPresetExtended;
using settings::LanguagePreferencePolicy;

QFont advDlgScaled(const QFont& base, double factor, bool bold) {
  QFont font = app::theme::AppTypography::scaled(base, factor);
  font.setBold(bold);
  return font;
}

QString advDlgText(const char* shortKey) { return advancedDefaultsText(QString::fromLatin1(shortKey)); }
// The same text, read again at each language change.
l10n::LiveText advDlgLive(const char* shortKey) {
  // Captures the pointer and not a copy of the text, so the key must live as long as the widget
  // that uses it. The callers here pass string literals, which do.
  return [shortKey] { return advDlgText(shortKey); };
}
l10n::LiveText advDlgKey(const char* key) {
  return [key] { return l10n::translate(QString::fromLatin1(key)); };
}

// A summary value of parts joined by " · " ("macOS · Maximum 1080p"): each part keeps its own
// direction and stays on one line, so a narrow column breaks only between parts and never
// parts a quality from its words.
QString advDlgSummaryValue(const QString& value) {
  const QString separator = QStringLiteral(" · ");
  QStringList parts = value.split(separator);
  // The separator's own spaces are put back by join() as ordinary ones, which is what leaves a
  // place to break. For "macOS · Maximum 1080p" the space inside the second part becomes a
  // no-break space before the part is isolated.
  for (QString& part : parts) part = l10n::fsiIsolate(part.replace(QLatin1Char(' '), QChar(0x00A0)));
  return parts.join(separator);
}

// A labelled cell of a responsive grid: a small label over its control.
QWidget* advDlgLabelled(l10n::LiveText label, QWidget* control, QLabel** labelOut = nullptr) {
  auto* cell = new QWidget;
  auto* column = new QVBoxLayout(cell);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* text = new QLabel(cell);
  text->setWordWrap(true);
  text->setBuddy(control);
  text->setFont(advDlgScaled(text->font(), 0.9, false));
  column->addWidget(text);
  column->addWidget(control);
  if (labelOut) *labelOut = text;
  // Read once here, outside the callback. The callback sets the accessible name itself, so a test
  // made inside it would take that name for one the control came with and would leave it in the
  // old language after a change.
  const bool named = !control->accessibleName().isEmpty();
  l10n::retranslateOn(text, [text, control, named, label = std::move(label)] {
    text->setText(label());
    if (!named) control->setAccessibleName(text->text());
  });
  return cell;
}

QComboBox* advDlgSelect(const char* id) {
  auto* select = new QComboBox;
  select->setObjectName(QString::fromLatin1(id));
  select->setMinimumHeight(40);
  // The width comes from a minimum of 8 characters and not from the longest entry, so a long label
  // cannot widen its column of the grid. Strong focus lets Tab and a click focus the menu, but not
  // the mouse wheel.
  select->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  select->setMinimumContentsLength(8);
  select->setFocusPolicy(Qt::StrongFocus);
  return select;
}

// Replaces the options without firing a change, and shows `current`.
void advDlgFill(QComboBox* select, const QList<std::pair<QVariant, QString>>& options, const QVariant& current) {
  const QSignalBlocker block(select);
  select->clear();
  for (const auto& [value, label] : options) select->addItem(label, value);
  // findData() gives -1 for a value that is not among the options, and the first option is then
  // shown. That changes the display alone: with the signals blocked, nothing is written to the
  // preset.
  select->setCurrentIndex(std::max(0, select->findData(current)));
}

QLabel* advDlgAlert(const char* id) {
  auto* alert = new QLabel;
  alert->setObjectName(QString::fromLatin1(id));
  alert->setWordWrap(true);
  alert->setTextFormat(Qt::PlainText);
  alert->setStyleSheet(QStringLiteral("QLabel { background: rgba(245, 158, 11, 0.16); color: palette(window-text);"
                                      " border: 1px solid rgba(245, 158, 11, 0.7); border-radius: 8px; padding: 8px; }"));
  // Hidden from the start; a section's refresh() shows it when its condition holds, so an alert
  // never appears before there is a state to judge.
  alert->hide();
  return alert;
}

// Lays its cells out in `columns` columns from 650 wide, else 2, skipping hidden cells.
class AdvDlgGrid final : public QWidget {
 public:
  explicit AdvDlgGrid(int columns, QWidget* parent = nullptr) : QWidget(parent), columns_(columns) {
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(8);
    grid_->setVerticalSpacing(8);
  }
  // Takes the cell in as a child but does not place it. relayout() must run after the last cell is
  // added, and again whenever a cell is shown or hidden.
  void addCell(QWidget* cell) {
    cells_ << cell;
    cell->setParent(this);
  }
  void relayout() {
    // A grid made for 4 columns gets 4 at a width of 650 and 2 at 649; one made for 2 columns has
    // 2 at either width. resizeEvent() repeats this expression, so the two must change together.
    const int columns = width() >= 650 ? columns_ : std::min(columns_, 2);
    // Only the layout items go; the cells stay with the grid.
    while (grid_->count() > 0) delete grid_->takeAt(0);
    int index = 0;
    for (QWidget* cell : cells_) {
      // A widget that was never shown also reports isHidden(). The attribute tells the two cases
      // apart: it is set once setVisible(), show() or hide() was called. Without it, the
      // relayout() calls in the section constructors, made before anything is on screen, would
      // skip such cells.
      if (cell->isHidden() && cell->testAttribute(Qt::WA_WState_ExplicitShowHide)) continue;
      // index counts the placed cells and not the hidden ones, so no gap is left. In 2 columns the
      // third visible cell has index 2 and lands in row 1, column 0. Bottom alignment keeps the
      // controls of a row level when one label wraps to two lines.
      grid_->addWidget(cell, index / columns, index % columns, Qt::AlignBottom);
      ++index;
    }
    // Columns no longer used must get stretch 0, or after going from 4 to 2 columns the empty ones
    // would still claim their share of the width. The bound of 4 is the largest column count
    // passed in here; a wider grid needs it raised.
    for (int c = 0; c < 4; ++c) grid_->setColumnStretch(c, c < columns ? 1 : 0);
    laidColumns_ = columns;
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // Lays the cells out again when the column count changes, not at each pixel of a drag.
    // laidColumns_ starts at 0, which no real count equals.
    if ((width() >= 650 ? columns_ : std::min(columns_, 2)) != laidColumns_) relayout();
  }

 private:
  int columns_;
  int laidColumns_ = 0;
  QGridLayout* grid_;
  QList<QWidget*> cells_;
};

QWidget* advDlgBand(const QString& icon, l10n::LiveText title, QWidget* content, l10n::LiveText note = {}) {
  auto* band = new QWidget;
  auto* column = new QVBoxLayout(band);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* head = new QHBoxLayout;
  auto* glyph = new QLabel(icon, band);
  head->addWidget(glyph);
  auto* text = new QLabel(band);
  text->setWordWrap(true);
  text->setFont(advDlgScaled(text->font(), 1.08, true));
  head->addWidget(text, 1);
  QToolButton* info = nullptr;
  // The button is made while note is still held here, because the callback below takes note over.
  // Inside the callback a null info stands for a band without a note.
  if (note) {
    info = new QToolButton(band);
    info->setText(QStringLiteral("ⓘ"));
    info->setAutoRaise(true);
    head->addWidget(info);
  }
  l10n::retranslateOn(band, [text, info, title = std::move(title), note = std::move(note)] {
    text->setText(title());
    if (!info) return;
    info->setToolTip(note());
    info->setAccessibleName(info->toolTip());
  });
  column->addLayout(head);
  column->addWidget(content);
  return band;
}

QFrame* advDlgDivider(QFrame::Shape shape) {
  auto* line = new QFrame;
  line->setFrameShape(shape);
  line->setFrameShadow(QFrame::Plain);
  line->setStyleSheet(QStringLiteral("color: palette(mid);"));
  return line;
}

// What one refresh shows: the working preset and what it is read against.
struct AdvDlgView {
  // These are references into the controller and into locals of refresh(). A view is good for that
  // one call: it must not be stored in a section or captured by a handler that runs later.
  const settings::ActivePresetState& state;
  const FormatPresetExtended& p;
  const settings::SettingsState& s;
  bool audio;
  QString normalized;
  bool ffmpeg;
  std::optional<QString> desktopPath;
};

}  // namespace

// The output band: content type, format, quality and save location, with their warnings and the
// check that the shown location still exists.
class B1AdvancedDownloadDefaultsDialog::OutputSection final {
 public:
  explicit OutputSection(B1AdvancedDownloadDefaultsDialog& dialog);

  // The section deletes nothing. Once the constructor has put the band into the form's layout, the
  // widgets belong to the dialog's widget tree, and the pointers kept here are for refresh() to
  // fill.
  QWidget* band() const { return band_; }
  AdvDlgGrid* grid() const { return grid_; }
  // A chosen folder is checked again even when it is the one checked last.
  void forgetCheck() { checkStarted_ = false; }
  void bumpLocationVersion() { ++locationVersion_; }
  void refresh(B1AdvancedDownloadDefaultsDialog& dialog, const AdvDlgView& view);

 private:
  void scheduleLocationCheck(B1AdvancedDownloadDefaultsDialog& dialog, const QString& location);

  QWidget* band_ = nullptr;
  AdvDlgGrid* grid_ = nullptr;
  controls::SegmentedButton* contentType_ = nullptr;
  QComboBox* format_ = nullptr;
  QComboBox* quality_ = nullptr;
  QComboBox* location_ = nullptr;
  QLabel* conversionAlert_ = nullptr;
  QLabel* audioAlert_ = nullptr;
  QLabel* locationAlert_ = nullptr;
  int locationVersion_ = 0;
  // The location of the last check started. Together with checkStarted_ it keeps the many
  // refreshes that leave the location alone from reading the disk again.
  QString checkedLocation_;
  bool checkStarted_ = false;
  // The last answer that was applied. refresh() reads it, so the warning keeps its state through
  // refreshes that start no new check.
  bool locationMissing_ = false;
  // Goes up with each new check. A running check carries the number it was started with, and an
  // answer with an older number is dropped.
  quint64 checkGeneration_ = 0;
};

// The codec and audio band: the preferred codecs, the frame rate and the audio track's language.
class B1AdvancedDownloadDefaultsDialog::CodecSection final {
 public:
  explicit CodecSection(B1AdvancedDownloadDefaultsDialog& dialog);

  QWidget* band() const { return band_; }
  AdvDlgGrid* grid() const { return grid_; }
  void refresh(const AdvDlgView& view);

 private:
  QWidget* band_ = nullptr;
  AdvDlgGrid* grid_ = nullptr;
  // The cells, each a label with its control, are kept besides the menus so that refresh() can
  // hide both together and the grid can close the gap.
  QWidget* videoCodecCell_ = nullptr;
  QWidget* audioCodecCell_ = nullptr;
  QWidget* outputCodecCell_ = nullptr;
  QWidget* fpsCell_ = nullptr;
  QComboBox* videoCodec_ = nullptr;
  QComboBox* audioCodec_ = nullptr;
  QComboBox* outputCodec_ = nullptr;
  QComboBox* fps_ = nullptr;
  LanguagePreferenceField* audioLanguage_ = nullptr;
};

// The subtitles and embedded data band, in two columns that stack when the form is narrow.
class B1AdvancedDownloadDefaultsDialog::SubtitleSection final {
 public:
  explicit SubtitleSection(B1AdvancedDownloadDefaultsDialog& dialog);

  QWidget* band() const { return band_; }
  QBoxLayout* columns() const { return columns_; }
  void refresh(const AdvDlgView& view);

 private:
  QWidget* band_ = nullptr;
  QBoxLayout* columns_ = nullptr;
  QCheckBox* subtitles_ = nullptr;
  LanguagePreferenceField* subtitleLanguage_ = nullptr;
  QWidget* subtitleSourceCell_ = nullptr;
  QComboBox* subtitleSource_ = nullptr;
  QComboBox* subtitleFormat_ = nullptr;
  QCheckBox* autoSubtitles_ = nullptr;
  QCheckBox* embedThumbnail_ = nullptr;
  QCheckBox* embedMetadata_ = nullptr;
  QCheckBox* embedChapters_ = nullptr;
};

// The missing data band: the fallbacks only automatic downloads consult.
class B1AdvancedDownloadDefaultsDialog::FallbackSection final {
 public:
  explicit FallbackSection(B1AdvancedDownloadDefaultsDialog& dialog);

  QWidget* band() const { return band_; }
  AdvDlgGrid* grid() const { return grid_; }
  void refresh(const AdvDlgView& view);

 private:
  QWidget* band_ = nullptr;
  AdvDlgGrid* grid_ = nullptr;
  QComboBox* qualityFallback_ = nullptr;
  QComboBox* audioFallback_ = nullptr;
  QComboBox* subtitleFallback_ = nullptr;
  QComboBox* conversionFallback_ = nullptr;
};

// The summary beside the form (under it when narrow), with Cancel and Done.
class B1AdvancedDownloadDefaultsDialog::SummarySection final {
 public:
  explicit SummarySection(B1AdvancedDownloadDefaultsDialog& dialog);

  QWidget* panel() const { return panel_; }
  void refresh(const AdvDlgView& view, const LanguageCatalogue& languages);

 private:
  QWidget* panel_ = nullptr;
  QLabel* output_ = nullptr;
  QLabel* codec_ = nullptr;
  QLabel* subtitles_ = nullptr;
  QLabel* audio_ = nullptr;
  QLabel* saveAt_ = nullptr;
  QLabel* method_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* done_ = nullptr;
};

struct B1AdvancedDownloadDefaultsDialog::Controls {
  // The preset as the store held it before the first edit. It is read when the controller persists
  // its changes and a store is given, and revertToOpening() puts it back.
  std::optional<preferences::PreferenceJson> openingStored;
  QScrollArea* formScroll = nullptr;
  QWidget* form = nullptr;
  QVBoxLayout* formColumn = nullptr;
  QFrame* bodyDivider = nullptr;
  QHBoxLayout* body = nullptr;
  // Built in this order, which is also the order of the focus chain.
  std::unique_ptr<OutputSection> output;
  std::unique_ptr<CodecSection> codecs;
  std::unique_ptr<SubtitleSection> subtitles;
  std::unique_ptr<FallbackSection> fallbacks;
  std::unique_ptr<SummarySection> summary;
};

// A chosen code makes it the preferred language; none goes back to the source's default and
// keeps the code for next time.
LanguagePreferenceField* B1AdvancedDownloadDefaultsDialog::languageField(const char* id, const char* label,
                                                                         bool audioTrack) {
  const auto choose = [this, audioTrack](std::optional<QString> code) {
    update([code, audioTrack](FormatPresetExtended p) {
      const LanguagePreferencePolicy policy =
          code ? LanguagePreferencePolicy::preferredIfAvailable : LanguagePreferencePolicy::sourceDefault;
      // With no code the language member is left out of the changes, which is how the earlier code
      // survives. Choosing "de" for the audio track sets audioLanguagePolicy to
      // preferredIfAvailable and preferredAudioLanguage to "de"; going back to the default then
      // changes the policy alone.
      settings::FormatPresetChanges changes;
      if (audioTrack) {
        changes.audioLanguagePolicy = policy;
        if (code) changes.preferredAudioLanguage = *code;
      } else {
        changes.subtitleLanguagePolicy = policy;
        if (code) changes.preferredSubtitleLanguage = *code;
      }
      return p.copyWith(changes);
    });
  };
  auto* field = new LanguagePreferenceField(advDlgLive(label), languages_, advDlgLive("useDefault"),
                                            advDlgLive("ifAvailable"), choose);
  field->setObjectName(QString::fromLatin1(id));
  return field;
}

B1AdvancedDownloadDefaultsDialog::OutputSection::OutputSection(B1AdvancedDownloadDefaultsDialog& dialog) {
  B1AdvancedDownloadDefaultsDialog* d = &dialog;
  grid_ = new AdvDlgGrid(4);
  contentType_ = new controls::SegmentedButton;
  contentType_->setObjectName(QStringLiteral("advanced-content-type"));
  // The order matters: video is segment 0 and audio segment 1. The handler below reads index 1 as
  // audio, and refresh() selects by the same numbers.
  QPushButton* videoSegment = contentType_->addSegment(QString());
  QPushButton* audioSegment = contentType_->addSegment(QString());
  l10n::retranslateOn(contentType_, [videoSegment, audioSegment] {
    videoSegment->setText(l10n::translate(QStringLiteral("configDialog.video")));
    audioSegment->setText(l10n::translate(QStringLiteral("configDialog.audio")));
  });
  contentType_->setMinimumHeight(40);
  QObject::connect(contentType_, &controls::SegmentedButton::selectedChanged, d, [d](int index) {
    const bool audio = index == 1;
    // The chosen segment is compared with the controller's state, so a signal that brings no
    // change starts no task.
    if (audio == d->controller_.state().currentConfig.audioOnly) return;
    QPointer<settings::ActivePresetController> target(&d->controller_);
    // The pointer and the value go in as parameters, not as captures. A coroutine copies its
    // parameters into its frame, while captures stay in the lambda object, which is gone once this
    // statement ends. The other detached lambdas in this file are built the same way.
    core::runDetached(
        [](QPointer<settings::ActivePresetController> controller, bool audioOnly) -> QCoro::Task<> {
          if (controller) (void)co_await controller->setMediaType(audioOnly);
        }(target, audio),
        QStringLiteral("[Home]"));
  });
  grid_->addCell(advDlgLabelled(advDlgLive("contentType"), contentType_));
  format_ = advDlgSelect("advanced-format");
  // activated comes from a user's choice and not from setCurrentIndex(), so refilling the menu
  // does not lead back here. It also comes when the shown entry is picked again, hence the
  // comparison before setFormat().
  QObject::connect(format_, &QComboBox::activated, d, [d, format = format_](int index) {
    const QString choice = format->itemData(index).toString();
    if (choice != advancedFormatChoice(d->controller_.state().currentConfig)) d->setFormat(choice);
  });
  grid_->addCell(advDlgLabelled(advDlgKey("home.preset.format"), format_));
  quality_ = advDlgSelect("advanced-quality");
  QObject::connect(quality_, &QComboBox::activated, d, [d, quality = quality_](int index) {
    const QVariant value = quality->itemData(index);
    const FormatPresetExtended& working = d->controller_.state().currentConfig;
    if (working.audioOnly) {
      // In audio mode an entry's data is a position in this list, not a quality. The list is built
      // here from the working choice exactly as refresh() builds it, so position 2 means the same
      // quality in both. The range test below catches a position that the present list does not
      // have.
      const QList<settings::AudioQualityChoice> options =
          download_views::AudioQualityChoices::optionsIncluding(working.audioQualityChoice());
      const int at = value.toInt();
      if (at < 0 || at >= options.size() || options[at] == working.audioQualityChoice()) return;
      const settings::AudioQualityChoice choice = options[at];
      d->update([choice](FormatPresetExtended p) { return p.copyWithAudioQuality(choice); });
    } else {
      // In video mode the entry's data is the height itself, so no list has to be built again.
      const qint64 height = value.toLongLong();
      if (height == working.maxResolution) return;
      d->update([height](FormatPresetExtended p) { return p.copyWith({.maxResolution = height}); });
    }
  });
  grid_->addCell(advDlgLabelled(advDlgKey("home.preset.quality"), quality_));
  location_ = advDlgSelect("advanced-save-location");
  QObject::connect(location_, &QComboBox::activated, d, [d, location = location_](int index) {
    const QString choice = location->itemData(index).toString();
    // refresh() stores the shown choice in this property as "downloads", "desktop" or "previous".
    // "choose" is never stored there, so picking it opens the folder picker each time, even twice
    // in a row. "previous" is listed just while it is the shown choice, so picking it ends here.
    const QString shown = location->property("shownChoice").toString();
    if (choice == shown) return;
    core::runDetached(d->chooseLocation(choice), QStringLiteral("[Home]"));
  });
  grid_->addCell(advDlgLabelled(
      [] { return QStringLiteral("📁 ") + l10n::translate(QStringLiteral("home.preset.saveLocation")); }, location_));
  grid_->relayout();
  auto* outputContent = new QWidget;
  auto* outputColumn = new QVBoxLayout(outputContent);
  outputColumn->setContentsMargins(0, 0, 0, 0);
  outputColumn->setSpacing(12);
  outputColumn->addWidget(grid_);
  conversionAlert_ = advDlgAlert("advanced-warning-conversion");
  audioAlert_ = advDlgAlert("advanced-warning-audio");
  locationAlert_ = advDlgAlert("advanced-warning-location");
  outputColumn->addWidget(conversionAlert_);
  outputColumn->addWidget(audioAlert_);
  outputColumn->addWidget(locationAlert_);
  band_ = advDlgBand(QStringLiteral("▣"), advDlgLive("output"), outputContent);
}

void B1AdvancedDownloadDefaultsDialog::OutputSection::refresh(B1AdvancedDownloadDefaultsDialog& dialog,
                                                              const AdvDlgView& view) {
  const FormatPresetExtended& p = view.p;
  const settings::SettingsState& s = view.s;
  const bool audio = view.audio;
  {
    // setSelected() would otherwise be able to emit selectedChanged and bring the handler into the
    // middle of a refresh.
    const QSignalBlocker block(contentType_);
    contentType_->setSelected(audio ? 1 : 0);
  }
  QList<std::pair<QVariant, QString>> options;
  for (const QString& choice : advancedFormatChoices(audio))
    options.append({choice, advancedFormatChoiceLabel(choice)});
  advDlgFill(format_, options, advancedFormatChoice(p));

  options.clear();
  if (audio) {
    const QList<settings::AudioQualityChoice> choices =
        download_views::AudioQualityChoices::optionsIncluding(p.audioQualityChoice());
    for (int i = 0; i < choices.size(); ++i) options.append({i, advancedAudioQualityLabel(choices[i])});
    // The position within the list is the current value here, to match the positions given as
    // entry data in the loop above.
    advDlgFill(quality_, options, int(choices.indexOf(p.audioQualityChoice())));
  } else {
    for (qint64 height : advancedVideoQualityValues(p.maxResolution)) {
      options.append({height, advancedVideoQualityLabel(height)});
    }
    advDlgFill(quality_, options, p.maxResolution);
  }

  const SaveLocationChoice shown = advancedLocationChoice(p, s.downloadPath, view.desktopPath);
  const QString shownText = shown == SaveLocationChoice::downloads ? QStringLiteral("downloads")
                            : shown == SaveLocationChoice::desktop ? QStringLiteral("desktop")
                                                                   : QStringLiteral("previous");
  options = {{QStringLiteral("downloads"), advancedLocationChoiceLabel(SaveLocationChoice::downloads, p)},
             {QStringLiteral("desktop"), advancedLocationChoiceLabel(SaveLocationChoice::desktop, p)}};
  // A folder that is neither the download folder nor the desktop needs an entry of its own, or the
  // menu would have nothing to show for it. Once another place is chosen, the entry goes away with
  // the next refresh.
  if (shown == SaveLocationChoice::previous) {
    options.append({QStringLiteral("previous"), advancedLocationChoiceLabel(SaveLocationChoice::previous, p)});
  }
  options.append({QStringLiteral("choose"), advancedLocationChoiceLabel(SaveLocationChoice::choose, p)});
  advDlgFill(location_, options, shownText);
  location_->setProperty("shownChoice", shownText);
  location_->setProperty("version", locationVersion_);
  // A preset without a folder of its own uses the download folder from the settings, so that is
  // the folder to check. The call may clear locationMissing_ at once for a blank path, which is
  // why it comes before the alert is set below.
  scheduleLocationCheck(dialog, p.saveLocation.value_or(s.downloadPath));

  // A preset with a playback target gets no conversion warning. Otherwise the text depends on
  // ffmpeg: with it, the warning names the format in capitals, "mp3" becoming "MP3"; without it,
  // the warning says that conversion is unavailable.
  const bool conversion = advancedRequiresConversion(p) && !p.playbackTarget;
  if (conversion) {
    conversionAlert_->setText(view.ffmpeg ? l10n::translate(QStringLiteral("home.advancedDefaults.conversionRequired"),
                                                            {{QStringLiteral("format"), view.normalized.toUpper()}})
                                          : advDlgText("conversionUnavailable"));
  }
  conversionAlert_->setVisible(conversion);
  audioAlert_->setText(advDlgText("conversionUnavailable"));
  audioAlert_->setVisible(audio && !view.ffmpeg);
  locationAlert_->setText(advDlgText("saveLocationMissing"));
  // Shows the last answer applied. While a check for a new location is still running, the alert
  // keeps its state, and the check changes it when it ends.
  locationAlert_->setVisible(locationMissing_);
}

void B1AdvancedDownloadDefaultsDialog::OutputSection::scheduleLocationCheck(B1AdvancedDownloadDefaultsDialog& dialog,
                                                                            const QString& location) {
  // refresh() calls this on each change of the preset, and most changes leave the location alone.
  // To have the same path checked again, forgetCheck() must be called first.
  if (checkStarted_ && checkedLocation_ == location) return;
  checkStarted_ = true;
  checkedLocation_ = location;
  // Raised before the test for a blank path, so that clearing the location also outdates a check
  // that is still running.
  const quint64 generation = ++checkGeneration_;
  // A blank location is no missing folder: the warning is taken away and no check is started.
  if (location.trimmed().isEmpty()) {
    if (locationMissing_) {
      locationMissing_ = false;
      locationAlert_->setVisible(false);
    }
    return;
  }
  QPointer<B1AdvancedDownloadDefaultsDialog> self(&dialog);
  core::runDetached(
      [](QPointer<B1AdvancedDownloadDefaultsDialog> dialog, QString path, quint64 gen) -> QCoro::Task<> {
        // The disk is read on a worker thread, since a network or sleeping drive can take long to
        // answer and would freeze the window. The inner lambda has its own copy of the path and
        // touches nothing of the dialog.
        const bool exists = co_await QtConcurrent::run([path] { return QFileInfo(path).isDir(); });
        // A late answer for a location no longer shown is dropped.
        if (!dialog) co_return;
        OutputSection& output = *dialog->c_->output;
        // Two checks of the same path can be under way after forgetCheck(), and the path alone
        // could not tell them apart; the generation does.
        if (output.checkGeneration_ != gen || output.checkedLocation_ != path) co_return;
        // Nothing is touched when the answer is the one already shown. If the folder has just
        // vanished, exists is false and locationMissing_ still false: the two sides differ, so the
        // flag becomes true and the alert appears.
        if (output.locationMissing_ == !exists) co_return;
        output.locationMissing_ = !exists;
        output.locationAlert_->setVisible(!exists);
      }(self, location, generation),
      QStringLiteral("[Home]"));
}

B1AdvancedDownloadDefaultsDialog::CodecSection::CodecSection(B1AdvancedDownloadDefaultsDialog& dialog) {
  B1AdvancedDownloadDefaultsDialog* d = &dialog;
  grid_ = new AdvDlgGrid(4);
  videoCodec_ = advDlgSelect("advanced-video-codec");
  QObject::connect(videoCodec_, &QComboBox::activated, d, [d, select = videoCodec_](int index) {
    const QString codec = select->itemData(index).toString();
    // Compared with the codec the menu shows, as worked out from the preset, and not with the
    // stored videoCodec. Picking the entry already on display therefore writes nothing. The audio
    // codec below follows the same rule.
    if (codec == advancedShownVideoCodec(d->controller_.state().currentConfig)) return;
    d->update([codec](FormatPresetExtended p) { return p.copyWith({.videoCodec = codec}); });
  });
  videoCodecCell_ = advDlgLabelled(advDlgLive("preferredVideoCodec"), videoCodec_);
  grid_->addCell(videoCodecCell_);
  audioCodec_ = advDlgSelect("advanced-audio-codec");
  QObject::connect(audioCodec_, &QComboBox::activated, d, [d, select = audioCodec_](int index) {
    const QString codec = select->itemData(index).toString();
    if (codec == advancedShownAudioCodec(d->controller_.state().currentConfig)) return;
    d->update([codec](FormatPresetExtended p) { return p.copyWith({.audioCodec = codec}); });
  });
  audioCodecCell_ = advDlgLabelled(advDlgLive("preferredAudioCodec"), audioCodec_);
  grid_->addCell(audioCodecCell_);
  outputCodec_ = advDlgSelect("advanced-output-codec");
  // Stays disabled and has no handler: it is there to be read. For audio, refresh() gives it a
  // single entry made from the normalized format.
  outputCodec_->setEnabled(false);
  outputCodecCell_ = advDlgLabelled(advDlgLive("outputCodec"), outputCodec_);
  grid_->addCell(outputCodecCell_);
  fps_ = advDlgSelect("advanced-frame-rate");
  QObject::connect(fps_, &QComboBox::activated, d, [d, select = fps_](int index) {
    const QString fps = select->itemData(index).toString();
    if (fps == d->controller_.state().currentConfig.fpsPreference) return;
    d->update([fps](FormatPresetExtended p) { return p.copyWith({.fpsPreference = fps}); });
  });
  fpsCell_ = advDlgLabelled(advDlgLive("frameRate"), fps_);
  grid_->addCell(fpsCell_);
  audioLanguage_ = d->languageField("advanced-audio-language", "preferredAudioTrack", true);
  grid_->addCell(advDlgLabelled(advDlgLive("preferredAudioTrack"), audioLanguage_));
  grid_->relayout();
  band_ = advDlgBand(QStringLiteral("♫"), advDlgLive("codecAndAudio"), grid_);
}

void B1AdvancedDownloadDefaultsDialog::CodecSection::refresh(const AdvDlgView& view) {
  const FormatPresetExtended& p = view.p;
  const bool audio = view.audio;
  // Hiding a cell does not move the others; relayoutGrids() does that at the end of the dialog's
  // refresh(). Video shows four cells: both codecs, the frame rate and the language. Audio shows
  // two: the output codec and the language.
  videoCodecCell_->setVisible(!audio);
  audioCodecCell_->setVisible(!audio);
  fpsCell_->setVisible(!audio);
  outputCodecCell_->setVisible(audio);
  QList<std::pair<QVariant, QString>> options;
  // Just the menus on show are filled. The hidden ones keep their old entries until the content
  // type changes back and the refresh for that change fills them.
  if (!audio) {
    for (const QString& codec : advancedVideoCodecsFor(p)) options.append({codec, advancedCodecLabel(codec)});
    advDlgFill(videoCodec_, options, advancedShownVideoCodec(p));
    options.clear();
    for (const QString& codec : advancedAudioCodecsFor(p)) options.append({codec, advancedCodecLabel(codec)});
    advDlgFill(audioCodec_, options, advancedShownAudioCodec(p));
    options.clear();
    for (const char* fps : {"auto", "prefer60", "prefer30"}) {
      options.append({QString::fromLatin1(fps), advancedFpsLabel(QString::fromLatin1(fps))});
    }
    advDlgFill(fps_, options, p.fpsPreference);
  } else {
    advDlgFill(outputCodec_, {{view.normalized, advancedFixedAudioCodecLabel(view.normalized)}}, view.normalized);
  }
  audioLanguage_->setValue(p.audioLanguagePolicy, p.preferredAudioLanguage);
}

B1AdvancedDownloadDefaultsDialog::SubtitleSection::SubtitleSection(B1AdvancedDownloadDefaultsDialog& dialog) {
  B1AdvancedDownloadDefaultsDialog* d = &dialog;
  auto* subtitleBox = new QWidget;
  // A plain QBoxLayout and not a QHBoxLayout, because resizeEvent() turns its direction to stack
  // the two columns.
  columns_ = new QBoxLayout(QBoxLayout::LeftToRight, subtitleBox);
  columns_->setContentsMargins(0, 0, 0, 0);
  columns_->setSpacing(16);
  auto* left = new QVBoxLayout;
  left->setSpacing(8);
  auto* right = new QVBoxLayout;
  right->setSpacing(8);
  auto makeSwitch = [d](const char* id, const char* label,
                        std::function<FormatPresetExtended(FormatPresetExtended, bool)> apply) {
    auto* box = new QCheckBox;
    box->setObjectName(QString::fromLatin1(id));
    l10n::retranslateOn(box, [box, label] { box->setText(advDlgText(label)); });
    box->setMinimumHeight(32);
    // clicked is not emitted by setChecked(), so refresh() can set the boxes without blocking
    // signals and without writing to the preset. With toggled, each refresh that changes a box
    // would start an update.
    QObject::connect(box, &QCheckBox::clicked, d, [d, apply](bool on) {
      d->update([apply, on](FormatPresetExtended p) { return apply(std::move(p), on); });
    });
    return box;
  };
  subtitles_ = makeSwitch("advanced-subtitles-switch", "downloadSubtitles",
                          [](FormatPresetExtended p, bool on) { return p.copyWith({.subtitlesEnabled = on}); });
  left->addWidget(subtitles_);
  subtitleLanguage_ = d->languageField("advanced-subtitle-language", "languagePolicy", false);
  left->addWidget(advDlgLabelled(advDlgLive("languagePolicy"), subtitleLanguage_));
  subtitleSource_ = advDlgSelect("advanced-subtitle-source");
  QObject::connect(subtitleSource_, &QComboBox::activated, d, [d, select = subtitleSource_](int index) {
    const bool automatic = select->itemData(index).toBool();
    if (automatic == d->controller_.state().currentConfig.preferredSubtitleIsAutoGenerated) return;
    d->update(
        [automatic](FormatPresetExtended p) { return p.copyWith({.preferredSubtitleIsAutoGenerated = automatic}); });
  });
  subtitleSourceCell_ = advDlgLabelled(advDlgKey("home.advancedDefaults.subtitles"), subtitleSource_);
  left->addWidget(subtitleSourceCell_);
  subtitleFormat_ = advDlgSelect("advanced-subtitle-format");
  QObject::connect(subtitleFormat_, &QComboBox::activated, d, [d, select = subtitleFormat_](int index) {
    const QString format = select->itemData(index).toString();
    // The comparison uses the format in effect, worked out from the preset and the settings.
    // Picking the format already shown therefore does not write it into the preset as a choice of
    // its own.
    if (format == advancedSubtitleFormat(d->controller_.state().currentConfig, d->currentSettings())) return;
    d->update([format](FormatPresetExtended p) { return p.copyWith({.subtitlesFormat = format}); });
  });
  left->addWidget(advDlgLabelled(advDlgKey("configDialog.subtitleFormat"), subtitleFormat_));
  autoSubtitles_ = makeSwitch("advanced-auto-subtitles", "includeAutomaticSubtitles",
                              [](FormatPresetExtended p, bool on) { return p.copyWith({.includeAutoSubtitles = on}); });
  left->addWidget(autoSubtitles_);
  // The stretch at the end of each column keeps its controls at the top when the other column is
  // taller.
  left->addStretch(1);
  embedThumbnail_ = makeSwitch("advanced-embed-thumbnail", "embedThumbnail",
                               [](FormatPresetExtended p, bool on) { return p.copyWith({.embedThumbnail = on}); });
  embedMetadata_ = makeSwitch("advanced-embed-metadata", "embedMetadata",
                              [](FormatPresetExtended p, bool on) { return p.copyWith({.embedMetadata = on}); });
  embedChapters_ = makeSwitch("advanced-embed-chapters", "embedChapters",
                              [](FormatPresetExtended p, bool on) { return p.copyWith({.embedChapters = on}); });
  right->addWidget(embedThumbnail_);
  right->addWidget(embedMetadata_);
  right->addWidget(embedChapters_);
  right->addStretch(1);
  columns_->addLayout(left, 1);
  columns_->addLayout(right, 1);
  band_ = advDlgBand(QStringLiteral("⎘"), advDlgLive("subtitlesAndEmbedded"), subtitleBox);
}

void B1AdvancedDownloadDefaultsDialog::SubtitleSection::refresh(const AdvDlgView& view) {
  const FormatPresetExtended& p = view.p;
  const settings::SettingsState& s = view.s;
  // Whether subtitles are on depends on the preset and the settings together. The language, the
  // source, the format and the automatic switch below all follow this one value.
  const bool subtitlesOn = advancedSubtitlesOn(p, s);
  const bool preferredSubtitles = p.subtitleLanguagePolicy == LanguagePreferencePolicy::preferredIfAvailable;
  subtitles_->setChecked(subtitlesOn);
  subtitles_->setEnabled(!view.audio);
  subtitleLanguage_->setValue(p.subtitleLanguagePolicy, p.preferredSubtitleLanguage);
  subtitleLanguage_->setEnabled(subtitlesOn);
  // The source is asked for just when a certain language is preferred. The menu is filled even
  // while its cell is hidden, so it is right when the cell comes back.
  subtitleSourceCell_->setVisible(subtitlesOn && preferredSubtitles);
  advDlgFill(subtitleSource_,
             {{false, l10n::translate(QStringLiteral("configDialog.subtitleOriginal"))},
              {true, l10n::translate(QStringLiteral("configDialog.autoGeneratedCaptions"))}},
             p.preferredSubtitleIsAutoGenerated);
  advDlgFill(subtitleFormat_,
             {{QStringLiteral("srt"), QStringLiteral("SRT")},
              {QStringLiteral("vtt"), QStringLiteral("VTT")},
              {QStringLiteral("ass"), QStringLiteral("ASS")}},
             advancedSubtitleFormat(p, s));
  subtitleFormat_->setEnabled(subtitlesOn);
  // The preset's own value wins, and one left unset follows the settings. With includeAutoSubs on
  // in the settings, an unset preset shows a tick and a preset holding false does not. The three
  // embed switches below are read the same way, and a click stores a definite value in the preset.
  autoSubtitles_->setChecked(p.includeAutoSubtitles.value_or(s.extras.includeAutoSubs));
  autoSubtitles_->setEnabled(subtitlesOn);
  const bool thumbnail = p.embedThumbnail.value_or(s.extras.embedThumbnail);
  const bool metadata = p.embedMetadata.value_or(s.extras.embedMetadata);
  const bool chapters = p.embedChapters.value_or(s.extras.embedChapters);
  embedThumbnail_->setChecked(thumbnail);
  // The rule gets the shown value as well as ffmpeg's state, so it can treat a switch that is on
  // differently from one that is off.
  embedThumbnail_->setEnabled(advancedEmbedSwitchEnabled(thumbnail, view.ffmpeg));
  embedMetadata_->setChecked(metadata);
  embedMetadata_->setEnabled(advancedEmbedSwitchEnabled(metadata, view.ffmpeg));
  embedChapters_->setChecked(chapters);
  embedChapters_->setEnabled(advancedEmbedSwitchEnabled(chapters, view.ffmpeg));
}

B1AdvancedDownloadDefaultsDialog::FallbackSection::FallbackSection(B1AdvancedDownloadDefaultsDialog& dialog) {
  B1AdvancedDownloadDefaultsDialog* d = &dialog;
  grid_ = new AdvDlgGrid(2);
  // The references captured here are used while the constructor runs. The handler inside lives on
  // with the menu and so captures the dialog, the menu and apply by value.
  auto makeFallback = [&](const char* id, const char* label, auto apply) {
    QComboBox* select = advDlgSelect(id);
    QObject::connect(select, &QComboBox::activated, d, [d, select, apply](int index) {
      // The entry's data is the enum value as an int, put there by fill in refresh(). The apply
      // functions below cast it back, which is valid because the entries come from enumerators.
      const int value = select->itemData(index).toInt();
      d->update([apply, value](FormatPresetExtended p) { return apply(std::move(p), value); });
    });
    grid_->addCell(advDlgLabelled(advDlgLive(label), select));
    return select;
  };
  qualityFallback_ = makeFallback("advanced-fallback-quality", "qualityMissing", [](FormatPresetExtended p, int v) {
    return p.copyWith({.fallbackBehavior = settings::FormatPresetFallback(v)});
  });
  audioFallback_ = makeFallback("advanced-fallback-audio", "audioMissing", [](FormatPresetExtended p, int v) {
    return p.copyWith({.audioTrackFallback = settings::AudioTrackFallback(v)});
  });
  subtitleFallback_ = makeFallback("advanced-fallback-subtitle", "subtitleMissing", [](FormatPresetExtended p, int v) {
    return p.copyWith({.subtitleTrackFallback = settings::SubtitleTrackFallback(v)});
  });
  conversionFallback_ =
      makeFallback("advanced-fallback-conversion", "conversionMissing", [](FormatPresetExtended p, int v) {
        return p.copyWith({.conversionFallback = settings::ConversionFallback(v)});
      });
  grid_->relayout();
  band_ = advDlgBand(QStringLiteral("⚠"), advDlgLive("missingData"), grid_, advDlgLive("missingDataNote"));
  band_->setObjectName(QStringLiteral("advanced-missing-data"));
}

void B1AdvancedDownloadDefaultsDialog::FallbackSection::refresh(const AdvDlgView& view) {
  const FormatPresetExtended& p = view.p;
  // Hidden in manual mode, where automatic downloads and so these fallbacks play no part. The
  // menus are filled all the same and are right when the mode changes.
  band_->setVisible(!view.state.useManualMode);
  // The type of current fixes the type of the list, so values of two different enums cannot be
  // mixed in one menu. A current value that is not in its list makes advDlgFill() show the first
  // entry.
  auto fill = [](QComboBox* select, auto current, std::initializer_list<decltype(current)> values) {
    QList<std::pair<QVariant, QString>> entries;
    for (auto v : values) entries.append({int(v), advancedFallbackLabel(v)});
    advDlgFill(select, entries, int(current));
  };
  using settings::AudioTrackFallback;
  using settings::ConversionFallback;
  using settings::FormatPresetFallback;
  using settings::SubtitleTrackFallback;
  fill(qualityFallback_, p.fallbackBehavior,
       {FormatPresetFallback::nearest, FormatPresetFallback::higher, FormatPresetFallback::block});
  fill(audioFallback_, p.audioTrackFallback,
       {AudioTrackFallback::original, AudioTrackFallback::any, AudioTrackFallback::block});
  fill(subtitleFallback_, p.subtitleTrackFallback,
       {SubtitleTrackFallback::skip, SubtitleTrackFallback::automatic, SubtitleTrackFallback::block});
  fill(conversionFallback_, p.conversionFallback, {ConversionFallback::compatible, ConversionFallback::block});
}

B1AdvancedDownloadDefaultsDialog::SummarySection::SummarySection(B1AdvancedDownloadDefaultsDialog& dialog) {
  B1AdvancedDownloadDefaultsDialog* d = &dialog;
  panel_ = new QWidget;
  panel_->setObjectName(QStringLiteral("advanced-summary"));
  panel_->setFixedWidth(300);
  auto* column = new QVBoxLayout(panel_);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(0);
  auto* title = new QLabel(panel_);
  title->setFont(advDlgScaled(title->font(), 1.1, true));
  column->addWidget(title);
  auto* scope = new QLabel(panel_);
  scope->setWordWrap(true);
  // Disabling the label draws it in the muted colour of the palette; it takes no input anyway.
  scope->setEnabled(false);
  column->addWidget(scope);
  column->addSpacing(16);
  // Builds one line with a name on the left and a bold value on the right, sharing the width 5 to
  // 6. The name follows the interface language by itself. The value label is returned empty, and
  // refresh() writes into it.
  auto row = [&](const char* id, const QString& icon, const char* name) {
    auto* line = new QHBoxLayout;
    auto* label = new QLabel(panel_);
    label->setWordWrap(true);
    l10n::retranslateOn(label, [label, icon, name] { label->setText(icon + QStringLiteral("  ") + advDlgText(name)); });
    auto* value = new QLabel(panel_);
    value->setObjectName(QString::fromLatin1(id));
    value->setWordWrap(true);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont strong = value->font();
    strong.setBold(true);
    value->setFont(strong);
    line->addWidget(label, 5);
    line->addWidget(value, 6);
    column->addLayout(line);
    column->addSpacing(12);
    return value;
  };
  output_ = row("advanced-summary-output", QStringLiteral("▣"), "output");
  codec_ = row("advanced-summary-codec", QStringLiteral("◈"), "codec");
  subtitles_ = row("advanced-summary-subtitles", QStringLiteral("⎘"), "subtitles");
  audio_ = row("advanced-summary-audio", QStringLiteral("♫"), "audio");
  saveAt_ = row("advanced-summary-save-at", QStringLiteral("📁"), "saveAt");
  method_ = row("advanced-summary-method", QStringLiteral("⚡"), "downloadMethod");
  column->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  cancel_ = new QPushButton(panel_);
  cancel_->setObjectName(QStringLiteral("advanced-cancel"));
  cancel_->setMinimumHeight(46);
  // Push buttons in a dialog are auto-default unless told otherwise, and Enter pressed in another
  // control could then trigger one. keyPressEvent() handles Enter for the focused button instead.
  cancel_->setAutoDefault(false);
  QObject::connect(cancel_, &QPushButton::clicked, d, &QDialog::reject);
  done_ = new QPushButton(panel_);
  done_->setObjectName(QStringLiteral("advanced-done"));
  done_->setMinimumHeight(46);
  done_->setAutoDefault(false);
  done_->setStyleSheet(
      QStringLiteral("QPushButton { background: palette(highlight); color: palette(highlighted-text);"
                     " border-radius: 8px; font-weight: 600; }"));
  QObject::connect(done_, &QPushButton::clicked, d, [d] {
    // Must be set before accept(): that calls done(), which reads committed_ and would otherwise
    // begin to put the opening preset back.
    d->committed_ = true;
    d->accept();
  });
  buttons->addWidget(cancel_, 1);
  buttons->addWidget(done_, 2);
  column->addLayout(buttons);
  l10n::retranslateOn(panel_, [cancel = cancel_, done = done_, title, scope] {
    title->setText(advDlgText("summary"));
    scope->setText(advDlgText("defaultsScope"));
    cancel->setText(l10n::translate(QStringLiteral("common.cancel")));
    done->setText(QStringLiteral("✓ ") + advDlgText("done"));
  });
}

void B1AdvancedDownloadDefaultsDialog::SummarySection::refresh(const AdvDlgView& view,
                                                               const LanguageCatalogue& languages) {
  const FormatPresetExtended& p = view.p;
  // The catalogue is captured by pointer, which is enough because the label function is used
  // within this call.
  const LanguageLabel label = [catalogue = &languages](const QString& code) { return catalogue->label(code); };
  output_->setText(advDlgSummaryValue(advancedOutputSummary(p)));
  codec_->setText(advDlgSummaryValue(advancedCodecSummary(p)));
  subtitles_->setText(advancedSubtitlesOn(p, view.s) ? advancedSubtitleSummary(p, label) : advDlgText("none"));
  audio_->setText(advancedAudioSummary(p, label));
  saveAt_->setText(advancedLocationSummary(p, view.s.downloadPath, view.desktopPath));
  method_->setText(view.state.useManualMode ? advDlgText("askEachTime") : advDlgText("automaticDownload"));
}

B1AdvancedDownloadDefaultsDialog::B1AdvancedDownloadDefaultsDialog(settings::ActivePresetController& controller,
                                                                   AdvancedDefaultsServices services,
                                                                   bool ffmpegAvailable, QWidget* parent)
    : QDialog(parent),
      controller_(controller),
      services_(std::move(services)),
      openingConfig_(controller.state().currentConfig),
      openingActiveId_(controller.state().activePresetId),
      ffmpeg_(ffmpegAvailable),
      c_(std::make_unique<Controls>()) {
  setObjectName(QStringLiteral("advanced-download-defaults-dialog"));
  setMaximumSize(1120, 820);
  // Read before any control exists, so no edit can have reached the store yet. A controller that
  // does not persist its changes has nothing in the store to put back.
  if (controller_.persistsChanges() && services_.preferences) {
    c_->openingStored = services_.preferences->get(QString::fromLatin1(settings::presetkeys::currentConfig));
  }
  // Done before the sections are built, because their language fields are given this catalogue.
  languages_.ensureFor(l10n::LocalizationLayer::instance().languageCode());

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(20, 14, 12, 14);
  headerRow->addWidget(new QLabel(QStringLiteral("⚙"), header));
  auto* title = new QLabel(header);
  title->setFont(advDlgScaled(title->font(), 1.2, true));
  headerRow->addWidget(title, 1);
  auto* close = new QToolButton(header);
  close->setObjectName(QStringLiteral("advanced-close"));
  close->setText(QStringLiteral("✕"));
  close->setAutoRaise(true);
  connect(close, &QToolButton::clicked, this, &QDialog::reject);
  headerRow->addWidget(close);
  l10n::retranslateOn(header, [this, title, close] {
    setWindowTitle(l10n::translate(QStringLiteral("home.downloadOptions.advancedTitle")));
    title->setText(windowTitle());
    close->setToolTip(l10n::AppLocalizations::commonClose());
    close->setAccessibleName(close->toolTip());
  });
  column->addWidget(header);
  column->addWidget(advDlgDivider(QFrame::HLine));

  auto* bodyWidget = new QWidget(this);
  c_->body = new QHBoxLayout(bodyWidget);
  c_->body->setContentsMargins(0, 0, 0, 0);
  c_->body->setSpacing(0);
  c_->formScroll = new QScrollArea(bodyWidget);
  c_->formScroll->setObjectName(QStringLiteral("advanced-form-scroll"));
  c_->formScroll->setWidgetResizable(true);
  c_->formScroll->setFrameShape(QFrame::NoFrame);
  if (core::brandTraits(services_.brand).header.settingsScrollBarAlwaysOn) c_->formScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  c_->form = new QWidget;
  c_->formColumn = new QVBoxLayout(c_->form);
  c_->formColumn->setContentsMargins(20, 20, 20, 20);
  c_->formColumn->setSpacing(24);
  c_->formScroll->setWidget(c_->form);
  c_->body->addWidget(c_->formScroll, 1);
  c_->bodyDivider = advDlgDivider(QFrame::VLine);
  c_->body->addWidget(c_->bodyDivider);
  column->addWidget(bodyWidget, 1);

  c_->output = std::make_unique<OutputSection>(*this);
  c_->formColumn->addWidget(c_->output->band());
  c_->codecs = std::make_unique<CodecSection>(*this);
  c_->formColumn->addWidget(c_->codecs->band());
  c_->subtitles = std::make_unique<SubtitleSection>(*this);
  c_->formColumn->addWidget(c_->subtitles->band());
  c_->fallbacks = std::make_unique<FallbackSection>(*this);
  c_->formColumn->addWidget(c_->fallbacks->band());
  c_->summary = std::make_unique<SummarySection>(*this);
  c_->body->addWidget(c_->summary->panel());
  // The stretch has to stay the last item of the form: applyLayout() puts the summary directly
  // before it when the window is narrow.
  c_->formColumn->addStretch(1);

  // The way back for each edit: the controller has taken the change and the form is read from it
  // again. With the dialog as context, the connection ends when the dialog is destroyed.
  connect(&controller_, &settings::ActivePresetController::changed, this, [this] { refresh(); });
  // These two come last because both can lead to refresh(), which needs all five sections. A quick
  // answer about ffmpeg would otherwise meet sections that do not exist yet.
  followTools();
  refresh();
}

// Defined here because the unique_ptr to Controls needs the complete type in order to delete it.
B1AdvancedDownloadDefaultsDialog::~B1AdvancedDownloadDefaultsDialog() = default;

settings::SettingsState B1AdvancedDownloadDefaultsDialog::currentSettings() const {
  // Without a settings source the form works with default settings, so the sections need no test
  // of their own.
  return services_.settings ? services_.settings() : settings::SettingsState{};
}

std::optional<QString> B1AdvancedDownloadDefaultsDialog::desktop() const {
  return services_.desktopFolder ? services_.desktopFolder() : desktopFolder();
}

void B1AdvancedDownloadDefaultsDialog::followTools() {
  if (!services_.tools) return;
  QPointer<B1AdvancedDownloadDefaultsDialog> self(this);
  auto ask = [self]() {
    // Before the tools are initialized no question is asked, and ffmpeg_ keeps the value given to
    // the constructor. The question comes again with each availabilityChanged, so a tool that is
    // installed or removed while the dialog is open is noticed.
    if (!self || !self->services_.tools || !self->services_.tools->isInitialized()) return;
    core::runDetached(
        [](QPointer<B1AdvancedDownloadDefaultsDialog> dialog) -> QCoro::Task<> {
          const bool available = co_await dialog->services_.tools->isAvailable(core::BinaryType::ffmpeg);
          // The dialog may have been closed and deleted during the wait, so the pointer is tested
          // again before use.
          if (dialog) dialog->setFfmpegAvailable(available);
        }(self),
        QStringLiteral("[Home]"));
  };
  connect(services_.tools, &core::BinaryManager::availabilityChanged, this, ask);
  ask();
}

void B1AdvancedDownloadDefaultsDialog::setFfmpegAvailable(bool available) {
  // An unchanged answer causes no refresh, so repeated signals from the tools do not refill the
  // menus.
  if (ffmpeg_ == available) return;
  ffmpeg_ = available;
  refresh();
}

// The change runs at once, before any task is started, so a temporary lambda can be passed by
// reference. The finished preset is then handed to the controller, whose changed signal brings the
// result back to the form. Nothing is shown in advance.
void B1AdvancedDownloadDefaultsDialog::update(const std::function<FormatPresetExtended(FormatPresetExtended)>& change) {
  // Built on what the controller holds now, so a quick second change keeps the first.
  FormatPresetExtended next = change(controller_.state().currentConfig);
  QPointer<settings::ActivePresetController> target(&controller_);
  core::runDetached(
      [](QPointer<settings::ActivePresetController> controller, FormatPresetExtended preset) -> QCoro::Task<> {
        if (controller) (void)co_await controller->updateConfig(std::move(preset));
      }(target, std::move(next)),
      QStringLiteral("[Home]"));
}

// The format menu holds two kinds of choice. One that playbackTargetFromFormatChoice() recognizes
// sets a playback target; any other text is taken as a container format. Each has its own call on
// the controller, so neither goes through update().
void B1AdvancedDownloadDefaultsDialog::setFormat(const QString& choice) {
  QPointer<settings::ActivePresetController> target(&controller_);
  if (const auto platform = settings::playbackTargetFromFormatChoice(choice)) {
    core::runDetached(
        [](QPointer<settings::ActivePresetController> controller, settings::PlaybackPlatformTarget t) -> QCoro::Task<> {
          if (controller) (void)co_await controller->setPlaybackTarget(t);
        }(target, *platform),
        QStringLiteral("[Home]"));
  } else {
    core::runDetached(
        [](QPointer<settings::ActivePresetController> controller, QString format) -> QCoro::Task<> {
          if (controller) (void)co_await controller->setContainerFormat(std::move(format));
        }(target, choice),
        QStringLiteral("[Home]"));
  }
}

void B1AdvancedDownloadDefaultsDialog::refresh() {
  const settings::ActivePresetState& state = controller_.state();
  const FormatPresetExtended& p = state.currentConfig;
  // A local copy that the view refers to, so it has to stay alive until the last section has been
  // refreshed. All sections read the same copy and cannot disagree.
  const settings::SettingsState s = currentSettings();
  languages_.ensureFor(l10n::LocalizationLayer::instance().languageCode());
  const AdvDlgView view{state, p, s, p.audioOnly, advancedNormalizedFormat(p), ffmpeg_, desktop()};
  c_->output->refresh(*this, view);
  c_->codecs->refresh(view);
  c_->subtitles->refresh(view);
  c_->fallbacks->refresh(view);
  c_->summary->refresh(view, languages_);
  // Comes after the sections, which decide what is visible. The grids place just the cells that
  // are not hidden, so an earlier call would use the old set.
  relayoutGrids();
}

void B1AdvancedDownloadDefaultsDialog::relayoutGrids() {
  for (AdvDlgGrid* grid : {c_->output->grid(), c_->codecs->grid(), c_->fallbacks->grid()}) grid->relayout();
}

void B1AdvancedDownloadDefaultsDialog::applyLayout(bool wide) {
  Controls& c = *c_;
  QWidget* summary = c.summary->panel();
  // Runs at each resize, so it returns at once when the arrangement already fits.
  if (wide == wide_ && summary->parentWidget()) return;
  wide_ = wide;
  if (wide) {
    // Taken out of one layout before it is added to the other, so that the panel is not held by
    // both.
    c.formColumn->removeWidget(summary);
    c.body->addWidget(summary);
    summary->setFixedWidth(300);
    c.bodyDivider->show();
  } else {
    c.body->removeWidget(summary);
    // The last item of the form is the stretch, and the panel goes before it. With four bands and
    // the stretch the count is 5, so the panel is inserted at 4, right under the last band.
    c.formColumn->insertWidget(c.formColumn->count() - 1, summary);
    // setFixedWidth(300) sets both the minimum and the maximum, so both must be released before
    // the panel can fill the width of the form.
    summary->setMinimumWidth(0);
    summary->setMaximumWidth(QWIDGETSIZE_MAX);
    c.bodyDivider->hide();
  }
  // Changing a widget's parent hides it, so it has to be shown again after the move.
  summary->show();
}

void B1AdvancedDownloadDefaultsDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Comes first because it sets wide_, which the width below depends on.
  applyLayout(event->size().width() >= kAdvancedDefaultsWideFrom);
  // The form's own width (beside the 300-wide summary when wide), less its margins.
  const int formWidth = event->size().width() - (wide_ ? 301 : 0) - 40;
  // 301 is the summary and the 1 wide divider, and 40 is the form's two side margins of 20. A wide
  // window of 1120 leaves 1120 - 301 - 40 = 779, so the columns stand side by side. In the narrow
  // arrangement 600 leaves exactly 560 and is still side by side, while 599 stacks them.
  c_->subtitles->columns()->setDirection(formWidth >= 560 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

void B1AdvancedDownloadDefaultsDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // The interface language changed: names of languages follow it.
  if (event->type() == QEvent::LanguageChange) refresh();
}

// Turns a menu choice into a folder and writes it to the preset. The choice is taken by value
// because the coroutine can wait for the picker long after the caller's string is gone.
QCoro::Task<> B1AdvancedDownloadDefaultsDialog::chooseLocation(QString choice) {
  QPointer<B1AdvancedDownloadDefaultsDialog> self(this);
  const settings::SettingsState s = currentSettings();
  std::optional<QString> folder;
  if (choice == QLatin1String("downloads")) {
    folder = s.downloadPath;
  } else if (choice == QLatin1String("desktop")) {
    folder = desktop();
  } else if (choice == QLatin1String("choose")) {
    const QString start = controller_.state().currentConfig.saveLocation.value_or(s.downloadPath);
    folder = co_await pickLocation(start);
    // The picker can stay open for any length of time, and the dialog may be destroyed meanwhile;
    // no member can be touched before this test.
    if (!self) co_return;
    c_->output->bumpLocationVersion();
  }
  // Reached when the picker was cancelled, when there is no desktop folder or when the path is
  // blank. The menu already shows the entry the user clicked, so refresh() sets it back to the
  // place really in use.
  if (!folder || folder->trimmed().isEmpty()) {
    refresh();
    co_return;
  }
  const QString path = *folder;
  // Has to come before update(): the refresh that follows then checks the folder even if its path
  // is the one checked last, as when the user has created a missing folder again.
  c_->output->forgetCheck();
  // The download folder and the desktop are stored as paths, like a picked folder. saveToVault is
  // switched off in the same change, so no state in between reaches the controller.
  update([path](FormatPresetExtended p) { return p.copyWith({.saveLocation = path, .saveToVault = false}); });
}

QCoro::Task<std::optional<QString>> B1AdvancedDownloadDefaultsDialog::pickLocation(QString start) {
  // The shared pointer is held in the coroutine, so the chooser lives through both waits, also
  // when it was made just for this call.
  std::shared_ptr<controls::FolderChooser> chooser =
      services_.folderChooser ? services_.folderChooser : std::make_shared<controls::SystemFolderChooser>();
  const QString title = l10n::translate(QStringLiteral("home.preset.saveLocationPickerTitle"));
  // A starting folder that is blank or no longer exists is not offered, and the picker opens where
  // it likes.
  const bool useStart = !start.trimmed().isEmpty() && QFileInfo(start).isDir();
  QPointer<B1AdvancedDownloadDefaultsDialog> self(this);
  core::Result<QString> picked = co_await chooser->chooseFolder(this, title, useStart ? start : QString());
  // The second try is made once, and just when the first had a starting folder: without one it
  // would repeat the same request. The dialog is tested because the first wait may have outlived
  // it.
  if (!picked.isSuccess() && useStart && self) {
    core::appLogger.warning(QStringLiteral("Folder picker refused the starting folder; retrying without it"));
    picked = co_await chooser->chooseFolder(self, title, QString());
  }
  if (!picked.isSuccess()) co_return std::nullopt;
  const QString folder = picked.dataOrNull().value_or(QString());
  // An empty path counts as no choice, and chooseLocation() then leaves the preset alone.
  if (folder.isEmpty()) co_return std::nullopt;
  co_return folder;
}

// Puts the controller and the store back as they were at opening. done() starts it and settled()
// waits for it. It works in two steps because an equal preset can still differ in its stored text.
QCoro::Task<> B1AdvancedDownloadDefaultsDialog::revertToOpening() {
  QPointer<settings::ActivePresetController> controller(&controller_);
  // Another preset made active meanwhile is the user's newer choice: nothing is put back.
  if (controller_.state().activePresetId != openingActiveId_) co_return;
  controller_.clearMediaTypeSnapshots();
  // Copied into locals before the first wait, so that the second step does not need the dialog's
  // members after it.
  const std::optional<preferences::PreferenceJson> stored = c_->openingStored;
  const bool persists = controller_.persistsChanges();
  const std::shared_ptr<preferences::PreferenceStore> preferences = services_.preferences;
  if (controller_.state().currentConfig != openingConfig_) {
    (void)co_await controller_.updateConfig(openingConfig_);
  }
  // The stored text goes back as it was, also when there was none or it was written differently.
  if (persists && preferences) {
    const QString key = QString::fromLatin1(settings::presetkeys::currentConfig);
    // Follows updateConfig(), which may write its own form of the preset under the same key and
    // would replace a text put back earlier. When the store already holds the opening text,
    // nothing is written.
    if (preferences->get(key) != stored) (void)co_await preferences->put(key, stored);
  }
}

void B1AdvancedDownloadDefaultsDialog::keyPressEvent(QKeyEvent* event) {
  // Enter activates the focused button as Space does; the buttons are not dialog defaults, so
  // that Enter in a select never closes the dialog.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    // Covers push buttons, tool buttons and check boxes alike. click() emits clicked, so a switch
    // runs the same handler as for the mouse, and it does nothing on a disabled button.
    if (auto* button = qobject_cast<QAbstractButton*>(focusWidget())) {
      button->click();
      return;
    }
  }
  QDialog::keyPressEvent(event);
}

// accept() and reject() both end here, so Cancel, the close button and Escape need no revert code
// of their own. revert_ is filled at most once, and a second call cannot start another revert.
void B1AdvancedDownloadDefaultsDialog::done(int result) {
  if (!committed_ && !revert_) revert_.emplace(revertToOpening());
  QDialog::done(result);
}

QCoro::Task<> B1AdvancedDownloadDefaultsDialog::settled() {
  // Returns at once after Done, when no revert was started.
  if (revert_) co_await *revert_;
}

QCoro::Task<std::optional<FormatPresetExtended>> showB1AdvancedDownloadDefaults(
    QWidget* context, AdvancedDefaultsServices services, std::optional<FormatPresetExtended> initialConfig) {
  if (!services.controller) co_return std::nullopt;
  // Read before services is moved into the dialog below. An unknown state counts as missing until
  // followTools() has an answer.
  const bool ffmpeg = services.ffmpegKnown.value_or(false);
  std::unique_ptr<settings::ActivePresetController> transient;
  settings::ActivePresetController* controller = services.controller.data();
  // With a given preset the edits go to a separate controller, and the active preset of the shared
  // one is not changed. The manual mode is carried over because the fallback band and the summary
  // depend on it.
  if (initialConfig) {
    transient = settings::ActivePresetController::transient(*initialConfig, services.preferences,
                                                            services.controller->state().useManualMode);
    controller = transient.get();
  }
  QWidget* window = context ? context->window() : nullptr;
  QPointer<B1AdvancedDownloadDefaultsDialog> dialog =
      new B1AdvancedDownloadDefaultsDialog(*controller, std::move(services), ffmpeg, window);
  // A transient controller lives exactly as long as the dialog that edits through it.
  if (transient) transient.release()->setParent(dialog);
  // A weak pointer, since a transient controller now goes away with the dialog, and the shared one
  // may also be gone by the time the wait ends.
  QPointer<settings::ActivePresetController> edited(controller);
  QSize size(1120, 820);
  // Leaves 24 free on each side of the window, up to the size above, but never goes below 360 by
  // 420. A window of 1280 by 800 gives 1120 by 752; one of 380 by 400 gives 360 by 420.
  if (window) size = size.boundedTo(window->size() - QSize(48, 48)).expandedTo(QSize(360, 420));
  dialog->resize(size);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  // The dialog is a child of the window and is destroyed with it. That counts as closing without a
  // result.
  if (!dialog) co_return std::nullopt;
  std::optional<FormatPresetExtended> result;
  // Read while the dialog still exists, since a transient controller is its child. Without Done
  // the result stays empty.
  if (dialog->committed() && edited) result = edited->state().currentConfig;
  // The caller goes on after the revert has ended, so it does not see the controller or the store
  // halfway back.
  co_await dialog->settled();
  if (dialog) dialog->deleteLater();
  co_return result;
}

std::function<QCoro::Task<>(QWidget* context)> advancedDefaultsOpener(AdvancedDefaultsServices services) {
  // The lambda keeps the services and hands over a copy at each call, so the opener can be used
  // many times. No initial preset is given: the edits go straight to the shared controller, and
  // the returned preset is not needed.
  return [services = std::move(services)](QWidget* context) -> QCoro::Task<> {
    (void)co_await showB1AdvancedDownloadDefaults(context, services);
  };
}

}  // namespace app::home
