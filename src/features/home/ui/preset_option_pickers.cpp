/*
 * Builds the option lists of a download preset, shows one of them in a modal picker and writes the
 * answer to the active preset controller. The value of an option is a variant whose index tells
 * its kind: 0 is a format string, 1 a video height with -1 and 0 as special values, 2 an audio
 * quality. The rows, the relabelling and the edit functions branch on that index, so the order of
 * the variant's types must not change alone. The dialog reports only a row number, which
 * showPresetOptionPicker turns back into a value. The edit functions then check the kind of the
 * answer and that the controller still lives before they write.
 */
#include "features/home/ui/preset_option_pickers.h"

#include "features/download_views/public/options/audio_quality_choice.h"
#include "features/home/ui/pressable_row.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

namespace app::home {

using l10n::AppLocalizations;
using settings::AudioQualityChoice;
using settings::AudioQualityIntent;

namespace {

// The braces fill PresetOption by position, so the order here must follow the order of its
// members.
PresetOption pickerOption(PresetOptionValue value, QString label, QString description = {}, QString badge = {},
                          PresetOptionTone tone = PresetOptionTone::neutral) {
  return {std::move(value), std::move(label), std::move(description), std::move(badge), tone};
}

// One option row: a radio mark, the label (bolder when selected), an optional description and a
// badge. Space and Enter choose it, like a click.
class PickerOptionRow final : public PressableRow {
 public:
  PickerOptionRow(const PresetOption& option, bool selected, PresetOptionPickerStyle style, QWidget* parent = nullptr)
      : PressableRow(parent), option_(option), selected_(selected), style_(style) {
    // The row isn't checkable, so assistive tools can't read a checked state from it; this text
    // tells them instead.
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    setCheckable(false);
    const bool hasDescription = !option.description.isEmpty();
    // Compact rows are at least 50 high whatever they hold; in the other style a row with a
    // description gets 54 and one without gets 44.
    const int minimum = style == PresetOptionPickerStyle::compact ? 50 : (hasDescription ? 54 : 44);
    setMinimumHeight(minimum);
    // The index is tested first because std::get throws when the variant holds another type; the
    // same pair of tests marks the manual row further down.
    if (option.value.index() == 1 && std::get<qint64>(option.value) == -1) setToolTipDuration(-1);
    setOption(option);
  }

  // The same option in other words (a language change).
  void setOption(const PresetOption& option) {
    // The constructor calls this too, so the accessible name, the text and the tool tip are set in
    // one place. Selection and style stay as constructed.
    option_ = option;
    setAccessibleName(option.label);
    setText(option.label);
    if (option.value.index() == 1 && std::get<qint64>(option.value) == -1) {
      setToolTip(AppLocalizations::homePresetQualityAskSubtitle());
    }
    update();
  }
  const PresetOption& option() const { return option_; }

  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    // Twelve above and below the text, and 4 between the two lines. With a line height of 16 this
    // gives 40 without a description, which the minimum then raises to 44 or 50, and 60 with one.
    int height = 12 + metrics.height() + (option_.description.isEmpty() ? 0 : metrics.height() + 4) + 12;
    return {320, std::max(height, minimumHeight())};
  }
  bool isSelected() const { return selected_; }

 protected:
  // Painted from back to front: fill, focus ring, radio mark, badge, text. Positions are worked
  // out left to right and go through visual() only when drawn, so sums such as the text's width
  // must use the unmapped rectangles.
  void paintEvent(QPaintEvent*) override {
    const theme::AppSemanticColors roles = theme::AppColors::roles();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(4, 2, -4, -2);
    // An option with the warning tone uses the warning colour wherever the accent is used, so its
    // radio mark, outline and badge change with it.
    const QColor accent = QColor::fromRgba(option_.tone == PresetOptionTone::warning ? roles.warning : roles.accent);
    if (selected_ || isHovered()) {
      // Selection wins over hovering: a selected row keeps its fill under the mouse.
      QColor fill = selected_ ? QColor::fromRgba(roles.accentContainer) : QColor::fromRgba(roles.surface2);
      painter.setPen(selected_ && style_ == PresetOptionPickerStyle::qualityTheater ? QPen(accent, 1) : Qt::NoPen);
      painter.setBrush(fill);
      painter.drawRoundedRect(box, 8, 8);
    }
    if (showsFocusRing()) {
      // The ring is drawn one pixel further in, so its pen of width 2 stays within the box.
      painter.setPen(QPen(QColor::fromRgba(roles.focus), 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 8, 8);
    }
    // Radio mark.
    const QPointF centre = visual(QPointF(box.left() + 18, box.center().y()));
    painter.setPen(QPen(selected_ ? accent : QColor::fromRgba(roles.outline), 2));
    // The quality style fills the whole circle and puts a small dot of radius 3 on it; the compact
    // style leaves the circle hollow around a dot of 4.5 in the accent colour.
    painter.setBrush(selected_ && style_ == PresetOptionPickerStyle::qualityTheater ? accent : QColor(Qt::transparent));
    painter.drawEllipse(centre, 8, 8);
    if (selected_) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(style_ == PresetOptionPickerStyle::qualityTheater ? QColor::fromRgba(roles.onAccent) : accent);
      painter.drawEllipse(centre, style_ == PresetOptionPickerStyle::qualityTheater ? 3 : 4.5, style_ == PresetOptionPickerStyle::qualityTheater ? 3 : 4.5);
    }

    // Badge on the right.
    qreal right = box.right() - 10;
    // The manual row has no badge text but still enters here, because it gets a question mark.
    if (!option_.badge.isEmpty() || (option_.value.index() == 1 && std::get<qint64>(option_.value) == -1)) {
      const QFont small = theme::AppTypography::font(theme::AppTypography::statusBadge());
      painter.setFont(small);
      const bool help = option_.value.index() == 1 && std::get<qint64>(option_.value) == -1;
      const bool recommended = option_.value.index() == 1 && std::get<qint64>(option_.value) == 0;
      // Value 0 puts a star before its badge; other values show the badge as it is, for example
      // "SD" for 480.
      const QString text = help ? QStringLiteral("?") : (recommended ? QStringLiteral("\u2605 ") + option_.badge : option_.badge);
      const QFontMetrics metrics(small);
      // Text gets 7 on either side. The question mark's tag is 20 wide and 20 high, which the
      // corner radius of 10 turns into a circle.
      const qreal width = help ? 20 : metrics.horizontalAdvance(text) + 14;
      const QRectF tag(right - width, box.center().y() - 10, width, 20);
      painter.setPen(Qt::NoPen);
      painter.setBrush(selected_ ? accent : QColor::fromRgba(roles.surface3));
      painter.drawRoundedRect(visual(tag), 10, 10);
      painter.setPen(selected_ ? QColor::fromRgba(roles.onAccent) : QColor::fromRgba(roles.textSecondary));
      painter.drawText(visual(tag), Qt::AlignCenter, text);
      // The text must end 8 before the badge; without a badge it may run to 10 before the box's
      // edge.
      right = tag.left() - 8;
    }

    // Label and description.
    const qreal left = box.left() + 36;
    QFont labelFont = font();
    labelFont.setWeight(selected_ ? QFont::DemiBold : QFont::Normal);
    // Measured after the weight is set: the bolder label of a selected row is wider and would be
    // elided too late with the normal font's metrics.
    const QFontMetrics labelMetrics(labelFont);
    const bool hasDescription = !option_.description.isEmpty();
    const qreal textHeight = labelMetrics.height() + (hasDescription ? labelMetrics.height() + 2 : 0);
    // Label and description are centred as one block. With a line height of 16 the block is 34
    // high and starts 17 above the centre.
    qreal top = box.center().y() - textHeight / 2;
    painter.setFont(labelFont);
    painter.setPen(QColor::fromRgba(roles.text));
    // The floor of 10 keeps the width positive when a long badge leaves no room in a narrow row.
    const qreal width = std::max<qreal>(10, right - left);
    painter.drawText(visual(QRectF(left, top, width, labelMetrics.height())), leading(),
                     labelMetrics.elidedText(option_.label, Qt::ElideRight, static_cast<int>(width)));
    if (hasDescription) {
      const QFont descriptionFont = theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::bodySmall));
      painter.setFont(descriptionFont);
      const QFontMetrics metrics(descriptionFont);
      painter.setPen(option_.tone == PresetOptionTone::warning ? QColor::fromRgba(roles.warning)
                                                               : QColor::fromRgba(roles.textSecondary));
      painter.drawText(visual(QRectF(left, top + labelMetrics.height() + 2, width, metrics.height())), leading(),
                       metrics.elidedText(option_.description, Qt::ElideRight, static_cast<int>(width)));
    }
  }

 private:
  PresetOption option_;
  bool selected_;
  PresetOptionPickerStyle style_;
};

}  // namespace

// The strings are the values handed to the controller, so only the labels may be translated.
// "auto" is offered for video alone; the four platforms close both lists.
QList<PresetOption> presetFormatOptions(bool audioOnly) {
  QList<PresetOption> options;
  if (!audioOnly) {
    options = {
        pickerOption(QStringLiteral("auto"), AppLocalizations::homePresetFormatAuto()),
        pickerOption(QStringLiteral("mp4"), QStringLiteral("MP4"), AppLocalizations::homePresetFormatMp4Desc()),
        pickerOption(QStringLiteral("webm"), QStringLiteral("WebM"), AppLocalizations::homePresetFormatWebmDesc()),
        pickerOption(QStringLiteral("mkv"), QStringLiteral("MKV"), AppLocalizations::homePresetFormatMkvDesc()),
        pickerOption(QStringLiteral("avi"), QStringLiteral("AVI"), AppLocalizations::settingsContainerAVIDesc(), {},
                     PresetOptionTone::warning),
        pickerOption(QStringLiteral("mov"), QStringLiteral("MOV"), AppLocalizations::settingsContainerMOVDesc(), {},
                     PresetOptionTone::warning),
        pickerOption(QStringLiteral("m4v"), QStringLiteral("M4V"), AppLocalizations::settingsContainerM4VDesc(), {},
                     PresetOptionTone::warning),
        pickerOption(QStringLiteral("flv"), QStringLiteral("FLV"), AppLocalizations::settingsContainerFLVDesc(), {},
                     PresetOptionTone::warning),
    };
  } else {
    options = {
        pickerOption(QStringLiteral("mp3"), QStringLiteral("MP3"), AppLocalizations::homePresetFormatMp3Desc()),
        pickerOption(QStringLiteral("m4a"), QStringLiteral("M4A"), AppLocalizations::homePresetFormatM4aDesc()),
        pickerOption(QStringLiteral("opus"), QStringLiteral("OPUS"), AppLocalizations::homePresetFormatOpusDesc()),
        pickerOption(QStringLiteral("wav"), QStringLiteral("WAV"), AppLocalizations::homePresetFormatWavDesc()),
        pickerOption(QStringLiteral("flac"), QStringLiteral("FLAC"), AppLocalizations::homePresetFormatFlacDesc()),
    };
  }
  // editPresetContainerFormat forms the current value as "platform:" plus the target's name. A row
  // is ticked only if its string equals that one exactly, so the two spellings must stay in step.
  options.append(pickerOption(QStringLiteral("platform:windows"), QStringLiteral("Windows")));
  options.append(pickerOption(QStringLiteral("platform:macos"), QStringLiteral("macOS")));
  options.append(pickerOption(QStringLiteral("platform:ios"), QStringLiteral("iOS")));
  options.append(pickerOption(QStringLiteral("platform:android"), QStringLiteral("Android")));
  return options;
}

// Heights are plain numbers, with two special ones: -1 turns manual mode on and 0 stands for the
// best available. editPresetQuality relies on -1, and the row's painting on both.
QList<PresetOption> presetVideoQualityOptions() {
  return {
      pickerOption(qint64{-1}, AppLocalizations::homePresetManualMode(), AppLocalizations::homePresetQualityAskSubtitle()),
      pickerOption(qint64{0}, AppLocalizations::homePresetQualityBestAvailable(),
                   AppLocalizations::homePresetQualityBestSubtitle(), AppLocalizations::configDialogRecommended()),
      pickerOption(qint64{480}, QStringLiteral("480p"), {}, QStringLiteral("SD")),
      pickerOption(qint64{720}, QStringLiteral("720p"), {}, QStringLiteral("HD")),
      pickerOption(qint64{1080}, QStringLiteral("1080p"), {}, QStringLiteral("FHD")),
      pickerOption(qint64{1440}, QStringLiteral("1440p (2K)"), AppLocalizations::homePresetQuality2KSubtitle()),
      pickerOption(qint64{2160}, QStringLiteral("2160p (4K)"), AppLocalizations::homePresetQuality4KSubtitle()),
      pickerOption(qint64{4320}, QStringLiteral("8K"), AppLocalizations::homePresetQuality8KSubtitle()),
  };
}

QList<PresetOption> presetAudioQualityOptions(const AudioQualityChoice& current) {
  QList<PresetOption> options;
  // The current choice is passed on so that the list is built with it in mind; the label is then
  // taken from the intent, not from the bitrate alone.
  for (const AudioQualityChoice& choice : download_views::AudioQualityChoices::optionsIncluding(current)) {
    switch (choice.intent) {
      case AudioQualityIntent::bestAvailable:
        options.append(pickerOption(choice, AppLocalizations::homePresetQualityBestAvailable()));
        break;
      case AudioQualityIntent::boundedAutomatic:
        options.append(pickerOption(choice, AppLocalizations::homeAdvancedDefaultsAutomatic(), QStringLiteral("128 kbps")));
        break;
      case AudioQualityIntent::explicitBitrate:
        // A choice without a bitrate reads as "0 kbps" instead of failing on an empty optional.
        options.append(pickerOption(choice, QString::number(choice.bitrateKbps.value_or(0)) + QStringLiteral(" kbps")));
        break;
    }
  }
  return options;
}

// The texts of an option are fixed when it is built, so a language change builds the list anew and
// finds the option by its value.
PresetOption relabelledPresetOption(const PresetOption& option) {
  QList<PresetOption> lists;
  switch (option.value.index()) {
    // A format string doesn't tell whether it came from the video or the audio list, so both are
    // searched. The platforms are in both with equal labels, and the first match is returned.
    case 0: lists = presetFormatOptions(false) + presetFormatOptions(true); break;
    case 1: lists = presetVideoQualityOptions(); break;
    default: lists = presetAudioQualityOptions(std::get<AudioQualityChoice>(option.value)); break;
  }
  for (const PresetOption& fresh : lists) {
    if (fresh.value == option.value) return fresh;
  }
  // A value that the fresh list doesn't hold keeps its old words, so no row is left without text.
  return option;
}

// A window of 1280 by 800 gets margins of 72 and 64, and 800 - 128 = 672 is cut to 620. At a
// height of 500 the margin is 24 and the result 452. At 270 the floor lifts 222 to 240. The
// maximum width keeps its default.
QualityPickerGeometry qualityPickerGeometry(QSize window) {
  QualityPickerGeometry geometry;
  geometry.horizontalMargin = window.width() >= 640 ? 72 : 16;
  geometry.verticalMargin = window.height() >= 720 ? 64 : 24;
  geometry.maxHeight = std::clamp(window.height() - 2 * geometry.verticalMargin, 240, 620);
  return geometry;
}

PresetOptionPickerDialog::PresetOptionPickerDialog(l10n::LiveText title, const QList<PresetOption>& options,
                                                   const std::optional<PresetOptionValue>& current,
                                                   PresetOptionPickerStyle style, QWidget* parent)
    : QDialog(parent), style_(style), title_(std::move(title)) {
  setObjectName(style == PresetOptionPickerStyle::compact ? QStringLiteral("presetOptionPicker")
                                                         : QStringLiteral("qualityOptionPicker"));
  setModal(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 16);
  column->setSpacing(8);

  auto* header = new QHBoxLayout;
  if (style == PresetOptionPickerStyle::qualityTheater) {
    auto* icon = new QLabel;
    icon->setPixmap(controls::glyphPixmap(controls::AppGlyph::film, QColor::fromRgba(theme::AppColors::roles().accent), 20,
                                          devicePixelRatioF()));
    header->addWidget(icon);
  }
  auto* heading = heading_ = new QLabel(title_ ? title_() : QString());
  heading->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::titleMedium)));
  header->addWidget(heading, 1);
  auto* close = new QToolButton;
  close_ = close;
  close->setObjectName(QStringLiteral("close"));
  close->setText(QStringLiteral("\u2715"));
  close->setAutoRaise(true);
  // Closing this way leaves chosen_ unset, which the caller sees as no answer.
  connect(close, &QToolButton::clicked, this, &QDialog::reject);
  header->addWidget(close);
  column->addLayout(header);

  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("optionList"));
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  QWidget* focusFirst = nullptr;
  for (int i = 0; i < options.size(); ++i) {
    // Variants of different kinds are never equal, so a height of 0 can't match a string. Without
    // a current value, or with one not listed, no row is ticked.
    const bool selected = current && options[i].value == *current;
    QWidget* row = makeRow(options[i], i, selected);
    if (i > 0) {
      auto* divider = new QFrame;
      divider->setFrameShape(QFrame::HLine);
      divider->setFixedHeight(1);
      divider->setStyleSheet(QStringLiteral("background: %1; border: none;")
                                 .arg(QColor::fromRgba(theme::AppColors::roles().border).name(QColor::HexArgb)));
      rows->addWidget(divider);
    }
    rows->addWidget(row);
    if (selected) focusFirst = row;
  }
  auto* scroll = new QScrollArea;
  scroll->setWidget(list);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The list takes the dialog's own surface.
  scroll->viewport()->setAutoFillBackground(false);
  list->setAutoFillBackground(false);
  scroll->setFrameShape(style == PresetOptionPickerStyle::compact ? QFrame::NoFrame : QFrame::StyledPanel);
  column->addWidget(scroll, 1);

  // Without a parent there is no window to measure, so a size of 1280 by 800 is assumed.
  const QSize window = parent ? parent->window()->size() : QSize(1280, 800);
  if (style == PresetOptionPickerStyle::compact) {
    // At most 420 wide, with 64 kept free in all: a window of 460 gives 396.
    setFixedWidth(std::min(420, window.width() - 64));
    scroll->setMaximumHeight(380);
    // A short list shows in full and a long one scrolls from 380 on. The size hint is only
    // meaningful here, after the rows have been added.
    scroll->setMinimumHeight(std::min(380, list->sizeHint().height() + 2));
  } else {
    const QualityPickerGeometry geometry = qualityPickerGeometry(window);
    setFixedWidth(std::min(geometry.maxWidth, window.width() - 2 * geometry.horizontalMargin));
    setMaximumHeight(geometry.maxHeight);
    // Leaves 80 of the dialog's height for the header and the margins: with a maximum of 620 the
    // list asks for no more than 540.
    scroll->setMinimumHeight(std::min(geometry.maxHeight - 80, list->sizeHint().height() + 2));
  }
  // The tool tips and the window title are first set here, through the same path as a language
  // change.
  retranslate();
  // The focus starts on the ticked row, or on the first one, so the arrow keys work at once.
  if (!focusFirst && !rows_.isEmpty()) focusFirst = rows_.first();
  if (focusFirst) {
    focusFirst->setFocus();
    scroll->ensureWidgetVisible(focusFirst);
  }
}

// The index is the row's place in the options, in rows_ and in the answer, so rows must be made in
// the order of the list. The row has no parent yet; the layout it is added to gives it one.
QWidget* PresetOptionPickerDialog::makeRow(const PresetOption& option, int index, bool selected) {
  auto* row = new PickerOptionRow(option, selected, style_);
  row->setObjectName(QStringLiteral("option_") + QString::number(index));
  connect(row, &QAbstractButton::clicked, this, [this, index] {
    // Set before accept(), because that emits finished() and whoever waits for it reads the index.
    chosen_ = index;
    accept();
  });
  rows_.append(row);
  return row;
}

void PresetOptionPickerDialog::retranslate() {
  setWindowTitle(title_ ? title_() : QString());
  heading_->setText(windowTitle());
  close_->setToolTip(style_ == PresetOptionPickerStyle::compact ? AppLocalizations::commonCancel()
                                                                : AppLocalizations::commonClose());
  // The button's text is only a cross, so its accessible name is taken from the tool tip.
  close_->setAccessibleName(close_->toolTip());
}

void PresetOptionPickerDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() != QEvent::LanguageChange) return;
  retranslate();
  for (QWidget* row : rows_) {
    // The cast holds because rows_ is filled by makeRow alone, and it adds only PickerOptionRow
    // objects.
    auto* option = static_cast<PickerOptionRow*>(row);
    option->setOption(relabelledPresetOption(option->option()));
  }
}

void PresetOptionPickerDialog::keyPressEvent(QKeyEvent* event) {
  // Up and Down walk the rows, as Tab does.
  const int at = rows_.indexOf(focusWidget());
  if (at >= 0 && (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up)) {
    // The ends don't wrap: in a list of eight, Down on row 7 stays on 7 and Up on row 0 stays on
    // 0.
    const int next = std::clamp(at + (event->key() == Qt::Key_Down ? 1 : -1), 0, static_cast<int>(rows_.size()) - 1);
    rows_[next]->setFocus(Qt::TabFocusReason);
    if (auto* scroll = findChild<QScrollArea*>()) scroll->ensureWidgetVisible(rows_[next]);
    return;
  }
  // Other keys keep the dialog's own handling, such as Escape, which rejects it.
  QDialog::keyPressEvent(event);
}

QCoro::Task<std::optional<PresetOptionValue>> showPresetOptionPicker(QWidget* context,
                                                                     std::optional<PresetOptionValue> current,
                                                                     QList<PresetOption> options, l10n::LiveText title,
                                                                     PresetOptionPickerStyle style) {
  // The dialog is a child of the window and is destroyed with it, possibly during the wait; the
  // weak pointer shows that, and the result is then no answer.
  QPointer<PresetOptionPickerDialog> dialog =
      new PresetOptionPickerDialog(std::move(title), options, current, style, context ? context->window() : nullptr);
  // open() returns at once and starts no event loop of its own, unlike exec(); the wait is the
  // coroutine's.
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (!dialog) co_return std::nullopt;
  const std::optional<int> index = dialog->chosenIndex();
  // Deleted later and not at once, because this code can be running inside the dialog's own
  // finished() signal.
  dialog->deleteLater();
  // `options` is the coroutine's own copy, so the row number still fits the list the dialog was
  // built from.
  if (!index || *index < 0 || *index >= options.size()) co_return std::nullopt;
  co_return options[*index].value;
}

QCoro::Task<> editPresetContainerFormat(QWidget* context, settings::ActivePresetController& controller,
                                        settings::FormatPresetExtended preset, PresetOptionPicker picker) {
  // The parameter is a plain reference and says nothing if the controller goes while the picker is
  // open; the weak pointer does.
  QPointer<settings::ActivePresetController> target(&controller);
  // A playback target takes precedence over the container format, so a preset with both shows its
  // platform as ticked.
  const QString current = preset.playbackTarget
                              ? QStringLiteral("platform:") + settings::name(*preset.playbackTarget)
                              : preset.containerFormat;
  const std::optional<PresetOptionValue> answer = co_await picker(
      context, PresetOptionValue(current), presetFormatOptions(preset.audioOnly), &AppLocalizations::homePresetFormat,
      PresetOptionPickerStyle::compact);
  // The picker is passed in by the caller, so the kind of its answer is tested before std::get
  // reads it.
  if (!answer || !target || answer->index() != 0) co_return;
  const QString chosen = std::get<QString>(*answer);
  // Choosing the ticked row again writes nothing.
  if (chosen == current) co_return;
  // A platform string and a container string arrive in the same field; only one that names a
  // platform target sets the playback target.
  if (const std::optional<settings::PlaybackPlatformTarget> platform = settings::playbackTargetFromFormatChoice(chosen)) {
    (void)co_await target->setPlaybackTarget(*platform);
  } else {
    (void)co_await target->setContainerFormat(chosen);
  }
}

QCoro::Task<> editPresetQuality(QWidget* context, settings::ActivePresetController& controller,
                                settings::FormatPresetExtended preset, PresetOptionPicker picker) {
  QPointer<settings::ActivePresetController> target(&controller);
  if (!preset.audioOnly) {
    // Manual mode hides the stored height: with it on the manual row is ticked even if the preset
    // says 1080, and with it off the 1080p row is.
    const qint64 current = controller.state().useManualMode ? -1 : preset.maxResolution;
    const std::optional<PresetOptionValue> answer =
        co_await picker(context, PresetOptionValue(current), presetVideoQualityOptions(),
                        &AppLocalizations::homePresetQuality, PresetOptionPickerStyle::qualityTheater);
    if (!answer || !target || answer->index() != 1) co_return;
    const qint64 height = std::get<qint64>(*answer);
    // Only the mode is switched; the preset keeps its height for when manual mode ends.
    if (height == -1) {
      (void)co_await target->setManualMode(true);
      co_return;
    }
    (void)co_await target->setManualMode(false);
    // The controller can go during the await above as well, so it is tested again before the
    // second write.
    if (!target) co_return;
    settings::FormatPresetChanges changes;
    // The height is put into a copy of the preset as it was passed in, not as the controller holds
    // it now. Best available is stored as 0.
    changes.maxResolution = height;
    (void)co_await target->updateConfig(preset.copyWith(changes));
    co_return;
  }
  const AudioQualityChoice current = preset.audioQualityChoice();
  const std::optional<PresetOptionValue> answer =
      co_await picker(context, PresetOptionValue(current), presetAudioQualityOptions(current),
                      &AppLocalizations::homePresetQuality, PresetOptionPickerStyle::qualityTheater);
  // The audio list has no manual row, so whatever is chosen ends manual mode before the quality is
  // written.
  if (!answer || !target || answer->index() != 2) co_return;
  (void)co_await target->setManualMode(false);
  if (!target) co_return;
  (void)co_await target->updateConfig(preset.copyWithAudioQuality(std::get<AudioQualityChoice>(*answer)));
}

}  // namespace app::home
